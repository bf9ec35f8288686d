/*
 * Boots and tears down an isolated Linux machine for tunnel tests. It resets the client and peer
 * network namespaces through net.sh, then moves into the client namespace with its own sysfs and a
 * bind-mounted resolv.conf. It installs the helper, driver and agent binaries that load_programs
 * read into memory, and starts the simulated service. Other helpers fake a logind session for
 * polkitd on a private system bus, unpack and start DNS resolver packages, and run the driver as
 * uid 65534, either directly or inside that session. State lives in file-scope globals and
 * function-local statics (pids, a namespace descriptor, mount flags), and shutdown_machine returns
 * to the starting network namespace before net.sh tears the client's down.
 */
#include "tests/linux/linux_machine.hpp"

#include "common/process.hpp"
#include "tests/sim/isolation.hpp"

#include <algorithm>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvex::linux_test {

namespace {

// Read before the isolation hides the build tree.
std::string helper_binary;
std::string driver_binary;
std::string policy_text;
std::string agent_binary;

// Streams through rdbuf(), which turns a failed read into a short text: a process
// that exits while its /proc files are read fails read() with ESRCH, and reading
// through istreambuf_iterator would throw that out of the test.
std::string read_binary(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A missing or unreadable file gives an empty string; the failbit this sets on s is never
    // checked.
    s << in.rdbuf();
    return s.str();
}

// net.sh up receives this folder and leaves the key files there that boot_machine reads back.
const fs::path work_dir = test_dir / "work";
// Descriptor of the namespace the program started in. boot_machine opens it before setns, and
// shutdown_machine closes it once it has switched back; it is -1 while none is held.
int host_netns = -1;
// Backing file bind-mounted over /etc/resolv.conf once per program, so every later write to
// /etc/resolv.conf lands here.
constexpr char resolv_conf_copy[] = "/run/tarvex-linux-resolv.conf";
// Holds the polkit action and rules folders, polkitd's log, the session cgroup file, the agent's
// output and run_in_session's output.
const fs::path polkit_dir = "/run/tarvex-linux-polkit";
const fs::path driver_path = test_dir / "linux_app_driver";
const fs::path agent_path = test_dir / "linux_polkit_agent";
const fs::path agent_log = polkit_dir / "agent.log";
// The login session as logind would publish it (see start_polkit).
constexpr char session_id[] = "7";
// Its contents name the session's scope; start_in_session bind-mounts it over a child's
// /proc/PID/cgroup.
const fs::path session_cgroup = polkit_dir / "session.cgroup";
// Pid of the running authentication agent, or -1 when none runs.
pid_t agent_pid = -1;
// Packages the tests unpack (scripts/setup.sh downloads them), and where.
const fs::path deb_cache = "/var/cache/tarvexvpn-test/debs";
// Receives each unpacked resolver package and resolved's log; stop_resolver removes it.
const fs::path dns_dir = "/run/tarvex-linux-dns";
pid_t resolved_pid = -1;
// The tmpfs on /usr/local/sbin is mounted once and kept across resolver installs until
// stop_resolver unmounts it.
bool tool_dir_mounted = false;
// Set by start_resolved and read by resolver_state and resolvers_in_use; it stays empty until
// systemd-resolved has been unpacked.
fs::path resolvectl;

std::string net_sh() { return (fs::path(sim::sim_source()) / "net.sh").string(); }

// Only a failure to start or wait for the process throws; a nonzero exit is returned to the
// caller. A process killed by a signal reports 128 plus the signal, as a shell does: SIGKILL (9)
// gives 137.
RunOutput checked(const std::vector<std::string>& argv, const std::string& input = {})
{
    auto r = run_process(argv, input);
    if (!r)
        throw std::runtime_error(argv[0] + ": " + r.error());
    return {r->term_signal ? 128 + r->term_signal : r->exit_code, r->out, r->err};
}

// Throws on any nonzero exit code, naming the program, its first argument and its stderr.
void must(const std::vector<std::string>& argv, const std::string& input = {})
{
    auto r = checked(argv, input);
    if (r.exit_code != 0)
        throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed: " + r.err);
}

// Strips trailing whitespace only, such as the final newline of a key file.
std::string trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// Text-mode counterpart of read_binary; a missing file likewise yields an empty string.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates any earlier contents. The mode is set after the stream is closed, so the file ends
// with exactly that mode whatever the umask.
void write_file(const fs::path& path, const std::string& bytes, fs::perms mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    fs::permissions(path, mode);
}

// The driver takes, in order: service origin, CA file, helper folder, command, and the JSON
// arguments dumped into one string.
std::vector<std::string> driver_argv(const Machine& m, const std::string& command, const nlohmann::json& args)
{
    // "nobody", with no supplementary groups: no right but what the helper's start grants.
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", driver_path.string(),
        m.service->https->origin(), m.ca_file, helper_dir.string(), command, args.dump()};
}


// NameHasOwner replies "b true" or "b false". A failed call, such as no bus or no reply within one
// second, counts as not owned.
bool bus_name_owned(const char* name)
{
    // Asked of the bus itself: busctl's own "status" also wants the peer's cgroup.
    auto r = checked({"busctl", "--system", "--timeout=1", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", "s", name});
    return r.exit_code == 0 && r.out.starts_with("b true");
}

// A private system bus with an allow-all policy. It runs in the client namespace, which a
// shutdown clears of every process, so it is started again when it does not answer.
void start_system_bus()
{
    // A bus that already answers is left running, so repeated calls start at most one daemon per
    // namespace lifetime.
    if (bus_name_owned("org.freedesktop.DBus"))
        return;
    const fs::path config = test_dir / "system-bus.conf";
    write_file(config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>"
        "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
        "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n",
        fs::perms(0644));
    // A stale socket from a bus killed by an earlier shutdown is removed so the new daemon can
    // listen on the same path.
    fs::remove_all("/run/dbus");
    fs::create_directories("/run/dbus");
    // must returns when the forking parent exits; the daemon itself keeps running in the
    // background.
    must({"dbus-daemon", "--config-file=" + config.string(), "--fork"});
}

// Starts argv in the login session: the child waits on a pipe until its
// /proc/PID/cgroup names the session's scope (a bind mount in this mount namespace
// only), which is what sd-login, and so polkitd, reads. Output goes to the files given.
pid_t start_in_session(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err)
{
    // Close-on-exec keeps both pipe ends out of the program the child execs.
    int hold[2];
    if (::pipe2(hold, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        char go = 0;
        ::close(hold[1]);
        // The child blocks here until the parent has bound the session cgroup, so the program
        // never starts with its real cgroup. A closed pipe with no byte written makes read return
        // 0 and the child exit with 127.
        if (::read(hold[0], &go, 1) != 1)
            ::_exit(127);
        int null = ::open("/dev/null", O_RDONLY);
        int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        // The pointers refer to the child's copy of argv, which stays valid until execvp replaces
        // the process.
        std::vector<char*> c;
        for (const auto& a : argv)
            c.push_back(const_cast<char*>(a.c_str()));
        c.push_back(nullptr);
        ::execvp(c[0], c.data());
        ::_exit(127);
    }
    ::close(hold[0]);
    std::string proc_cgroup = "/proc/" + std::to_string(pid) + "/cgroup";
    // The bind must happen while the child still waits on the pipe; binding later would let the
    // program run, and be measured by sd-login, outside the session.
    bool bound = ::mount(session_cgroup.c_str(), proc_cgroup.c_str(), nullptr, MS_BIND, nullptr) == 0;
    // On failure the child is killed and reaped before the throw, so no zombie or stray process is
    // left.
    if (!bound)
        ::kill(pid, SIGKILL);
    else
        (void)!::write(hold[1], "g", 1);
    ::close(hold[1]);
    if (!bound) {
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot place a process in the login session");
    }
    return pid;
}

// The output files are fixed and truncated on each call, so only one session command runs at a
// time. The result uses the same 128-plus-signal convention as checked.
RunOutput run_in_session(const std::vector<std::string>& argv)
{
    const fs::path out = polkit_dir / "session.out";
    const fs::path err = polkit_dir / "session.err";
    pid_t pid = start_in_session(argv, out, err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, read_text(out), read_text(err)};
}

void stop_agent()
{
    // SIGKILL followed by waitpid reaps the agent; with no agent running, only the pid is reset.
    if (agent_pid > 0) {
        ::kill(agent_pid, SIGKILL);
        ::waitpid(agent_pid, nullptr, 0);
    }
    agent_pid = -1;
}

// logind's published state for session 7 of "nobody" on seat0 (local), active or only
// online; sd-login reads these files and nothing else.
void publish_session(bool active)
{
    // All four state folders are created, although machines stays empty.
    for (const char* dir : {"/run/systemd/sessions", "/run/systemd/users", "/run/systemd/seats", "/run/systemd/machines"})
        fs::create_directories(dir);
    // An inactive session is published as "online" with ACTIVE=0 and an empty ACTIVE_SESSIONS,
    // which is what separates the active and inactive polkit cases.
    std::string state = active ? "active" : "online";
    write_file(fs::path("/run/systemd/sessions") / session_id,
        std::string("UID=65534\nUSER=nobody\nACTIVE=") + (active ? "1" : "0") + "\nSTATE=" + state +
            "\nREMOTE=0\nSEAT=seat0\nTYPE=x11\nCLASS=user\n",
        fs::perms(0644));
    write_file("/run/systemd/users/65534",
        "NAME=nobody\nSTATE=" + state + "\nSESSIONS=" + session_id + "\nSEATS=seat0\nACTIVE_SESSIONS=" +
            (active ? session_id : "") + "\nDISPLAY=" + session_id + "\n",
        fs::perms(0644));
    // The scope logind would have put the session's processes in. PID 1 of this
    // namespace is the cgroup root that sd-login measures paths from.
    write_file(session_cgroup, std::string("0::/user.slice/user-65534.slice/session-") + session_id + ".scope\n",
        fs::perms(0644));
    // The bind over /proc/1/cgroup is made once per program; later calls only rewrite the session
    // files, which the bind-mounted file paths then show.
    static bool root_bound = false;
    if (!root_bound) {
        write_file(polkit_dir / "root.cgroup", "0::/\n", fs::perms(0644));
        if (::mount((polkit_dir / "root.cgroup").c_str(), "/proc/1/cgroup", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("cannot bind over /proc/1/cgroup");
        root_bound = true;
    }
    // sd-login finds the cgroup layout by what is mounted on /sys/fs/cgroup; the sysfs of
    // the client namespace has nothing there.
    struct statfs fs_type{};
    constexpr long cgroup2_magic = 0x63677270;
    // A cgroup2 filesystem is mounted only when statfs fails or reports another filesystem type,
    // so a second call leaves an existing mount alone.
    if (::statfs("/sys/fs/cgroup", &fs_type) != 0 || fs_type.f_type != cgroup2_magic)
        if (::mount("cgroup2", "/sys/fs/cgroup", "cgroup2", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            throw std::runtime_error("cannot mount cgroup2 on /sys/fs/cgroup");
}

// A trailing newline produces no empty final element, because getline stops at end of input.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The .deb of a package in the download folder; for systemd-resolved the one of the
// installed systemd's version, since it uses systemd's private shared library.
fs::path downloaded_deb(const std::string& package)
{
    // For systemd-resolved a file name must contain "_<installed systemd version>_". For other
    // packages any file named package_*.deb matches, and the first one in directory order is
    // taken.
    std::string version;
    if (package == "systemd-resolved")
        version = "_" + checked({"dpkg-query", "-W", "-f=${Version}", "systemd"}).out + "_";
    // A missing cache folder sets ec, the loop runs zero times, and an empty path is returned for
    // start_resolver to report.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(deb_cache, ec)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(package + "_") && name.ends_with(".deb") && name.find(version) != std::string::npos)
            return entry.path();
    }
    return {};
}

// Uid and gid are both id, with home / and a nologin shell; an account whose name already appears
// after a newline in passwd is not added again.
void add_account(const std::string& name, int id)
{
    // The isolation's own copies of /etc/passwd and /etc/group are bound over the machine's.
    if (read_text("/etc/passwd").find("\n" + name + ":") != std::string::npos)
        return;
    std::ofstream("/etc/passwd", std::ios::app) << name << ":x:" << id << ":" << id << "::/:/usr/sbin/nologin\n";
    std::ofstream("/etc/group", std::ios::app) << name << ":x:" << id << ":\n";
}

// Returns an empty string on success and error text otherwise. It runs the unpacked daemon as a
// root child and waits up to 15 seconds for it to claim org.freedesktop.resolve1.
std::string start_resolved(const fs::path& root)
{
    start_system_bus();
    constexpr int resolve_id = 991;
    add_account("systemd-resolve", resolve_id);
    // It refuses a state folder that is not its own user's.
    fs::create_directories("/run/systemd/resolve");
    if (::chown("/run/systemd/resolve", resolve_id, resolve_id) != 0)
        return "cannot hand /run/systemd/resolve to systemd-resolve";
    resolvectl = root / "usr/bin/resolvectl";
    const fs::path log = dns_dir / "resolved.log";
    // The child sends stdout and stderr into resolved.log, which the failure message quotes.
    resolved_pid = ::fork();
    if (resolved_pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::string program = (root / "lib/systemd/systemd-resolved").string();
        ::execl(program.c_str(), "systemd-resolved", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (!wait_until([] { return bus_name_owned("org.freedesktop.resolve1"); }, std::chrono::seconds(15)))
        return "systemd-resolved did not come up on the private system bus: " + read_text(log);
    return {};
}

std::string install_resolvconf(Resolver resolver, const fs::path& root)
{
    // Both scripts name their own folders by absolute paths: point those into the tree.
    std::string r = root.string();
    // sed -i rewrites the unpacked scripts in place. For example, with openresolv unpacked under
    // dns_dir/openresolv, the line "SYSCONFDIR=/etc" becomes "SYSCONFDIR=" followed by that root
    // and "/etc".
    std::vector<std::string> sed{"sed", "-i"};
    if (resolver == Resolver::debian_resolvconf) {
        // Debian's scripts spell the configuration folder both literally and as ${ETC}/resolvconf,
        // so both forms are rewritten.
        sed.insert(sed.end(), {"-e", "s#/etc/resolvconf#" + r + "/etc/resolvconf#g", "-e",
            "s#/lib/resolvconf#" + r + "/lib/resolvconf#g", "-e", "s#${ETC}/resolvconf#" + r + "/etc/resolvconf#g"});
        for (const char* file : {"sbin/resolvconf", "lib/resolvconf/list-records", "etc/resolvconf/update.d/libc"})
            sed.push_back((root / file).string());
    } else {
        // The ^ and $ anchors limit the change to the exact default assignment lines, leaving
        // other uses of /etc untouched.
        sed.insert(sed.end(), {"-e", "s#^SYSCONFDIR=/etc$#SYSCONFDIR=" + r + "/etc#", "-e",
            "s#^LIBEXECDIR=/lib/resolvconf$#LIBEXECDIR=" + r + "/lib/resolvconf#"});
        sed.push_back((root / "sbin/resolvconf").string());
        // Every regular file under lib/resolvconf is rewritten, because each subscriber script
        // carries its own paths.
        for (const auto& entry : fs::directory_iterator(root / "lib/resolvconf"))
            if (entry.is_regular_file())
                sed.push_back(entry.path().string());
        // Only the libc subscriber: the packaged file also names the configurations of
        // other resolvers, which would be written.
        write_file(root / "etc/resolvconf.conf", "resolv_conf=/etc/resolv.conf\n", fs::perms(0644));
    }
    must(sed);
    // The helper finds it on its fixed PATH, which starts with /usr/local/sbin.
    if (!tool_dir_mounted) {
        // The private tmpfs hides whatever the machine has in /usr/local/sbin, so the resolvconf
        // found first on the helper's PATH is the one linked below.
        if (::mount("tmpfs", "/usr/local/sbin", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return "cannot mount a private /usr/local/sbin";
        tool_dir_mounted = true;
    }
    // The link points into the unpacked tree, so running resolvconf runs the patched script.
    fs::create_symlink(root / "sbin/resolvconf", "/usr/local/sbin/resolvconf");
    bool debian = resolver == Resolver::debian_resolvconf;
    // Debian's resolvconf ignores records until updates are enabled, so this must come before the
    // record is added.
    if (debian)
        must({"resolvconf", "--enable-updates"});
    // Registers the machine's own nameserver under a base interface. Debian's tool gets the
    // dhclient-style record name and openresolv the plain interface name.
    must({"resolvconf", "-a", debian ? "en0.dhclient" : "en0"}, "nameserver 198.18.0.1\n");
    return {};
}

void stop_resolver()
{
    // Killing and reaping resolved before removing dns_dir keeps its log open only while it runs.
    if (resolved_pid > 0) {
        ::kill(resolved_pid, SIGKILL);
        ::waitpid(resolved_pid, nullptr, 0);
        resolved_pid = -1;
    }
    // The flag stays set when the lazy unmount fails, so the next stop_resolver tries again.
    if (tool_dir_mounted && ::umount2("/usr/local/sbin", MNT_DETACH) == 0)
        tool_dir_mounted = false;
    // Errors from removal are ignored; either folder may not exist when no resolver was started.
    std::error_code ec;
    fs::remove_all("/run/resolvconf", ec);
    fs::remove_all(dns_dir, ec);
}

std::string nameservers(const fs::path& file)
{
    std::string servers;
    // Keeps only the text after "nameserver " (11 characters); two such lines naming a and b give
    // "a b".
    for (const auto& line : lines_of(read_text(file)))
        if (line.starts_with("nameserver "))
            servers += (servers.empty() ? "" : " ") + line.substr(11);
    return servers;
}

} // namespace

void load_programs(const char* helper, const char* driver, const char* policy)
{
    // Each file is read into memory, and a missing one silently becomes an empty string. The
    // agent's path comes from the TARVEX_POLKIT_AGENT macro.
    helper_binary = read_binary(helper);
    driver_binary = read_binary(driver);
    policy_text = read_binary(policy);
    agent_binary = read_binary(TARVEX_POLKIT_AGENT);
}

Machine boot_machine()
{
    if (!sim::isolated())
        throw std::runtime_error("the Linux tunnel tests run only inside their isolation");
    (void)checked({"bash", net_sh(), "down"});
    // net.sh down runs first with its result ignored, clearing whatever an earlier run left behind
    // before test_dir is recreated.
    fs::remove_all(test_dir);
    fs::create_directories(work_dir);
    // test_dir must be traversable by "nobody", who runs the driver and the agent stored in it.
    fs::permissions(test_dir, fs::perms(0755));
    must({"bash", net_sh(), "up", work_dir.string(), std::to_string(peer_port)});

    Machine m;
    m.client_private_key = trimmed(read_text(work_dir / "client.key"));
    m.client_public_key = trimmed(read_text(work_dir / "client.pub"));
    m.peer_public_key = trimmed(read_text(work_dir / "peer.pub"));

    // The current namespace is opened before setns, since afterwards nothing else leads back to it
    // for shutdown_machine.
    host_netns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int netns = ::open("/run/netns/tarvex-client", O_RDONLY | O_CLOEXEC);
    if (netns < 0 || ::setns(netns, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter the client network namespace");
    ::close(netns);
    // /sys/class/net shows the namespace of whoever mounted sysfs: the client's, from now on
    // (a sysfs of an earlier test's namespace goes first).
    static bool sysfs_mounted = false;
    if (sysfs_mounted)
        ::umount2("/sys", MNT_DETACH);
    if (::mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        throw std::runtime_error("cannot mount sysfs for the client namespace");
    sysfs_mounted = true;

    // The machine's resolver file, private to this test program.
    static bool resolv_conf_bound = false;
    // The bind is made once per program; every boot only rewrites the contents through
    // /etc/resolv.conf.
    if (!resolv_conf_bound) {
        write_file(resolv_conf_copy, "", fs::perms(0644));
        if (::mount(resolv_conf_copy, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("cannot bind a private /etc/resolv.conf");
        resolv_conf_bound = true;
    }
    write_file("/etc/resolv.conf", "# the machine's own\nnameserver 198.18.0.1\noptions edns0\n", fs::perms(0644));

    fs::create_directories(helper_dir);
    fs::permissions(helper_dir, fs::perms(0755));
    // The helper lands at helper_dir/tarvexvpn-helper, the path named by the sudoers rule below
    // and by the rewritten polkit action.
    install_helper(helper_binary);
    install_driver(driver_binary);
    write_file(agent_path, agent_binary, fs::perms(0755));
    // Lets "nobody" run exactly this helper as root without a password. The mode 0440 is the one
    // sudo accepts, and start_polkit deletes this file for sessions without sudo_rule.
    write_file("/etc/sudoers.d/tarvexvpn-test",
        "nobody ALL=(root) NOPASSWD: " + (helper_dir / "tarvexvpn-helper").string() + "\n", fs::perms(0440));

    // The link's IPv6 address settles first (duplicate address detection), so that a
    // snapshot taken now stays valid.
    wait_until([] { return checked({"ip", "-6", "address"}).out.find("tentative") == std::string::npos; },
        std::chrono::seconds(5));

    // The wait above returns after five seconds at most, and its result is not checked, so startup
    // continues even if an address is still tentative.
    m.service = sim::start_service(client_config(m));
    m.ca_file = (test_dir / "ca.pem").string();
    // The driver, running as "nobody", receives this world-readable copy of the service CA as its
    // CA argument.
    write_file(m.ca_file, read_text(m.service->https->ca_file()), fs::perms(0644));
    return m;
}

void shutdown_machine(Machine& m)
{
    // The order is agent, resolver, service, then network. Stopping the service resets the pointer
    // even when no https server was started.
    stop_agent();
    stop_resolver();
    if (m.service)
        m.service->https->stop();
    m.service.reset();
    // Back to the namespace the test started in: net.sh kills every process in the client's.
    if (host_netns >= 0 && ::setns(host_netns, CLONE_NEWNET) == 0) {
        ::close(host_netns);
        // If setns fails, the descriptor is kept and net.sh down is skipped, since it kills every
        // process in the client namespace, this one included.
        host_netns = -1;
        (void)checked({"bash", net_sh(), "down"});
    }
}

void take_down_and_shutdown(Machine& m)
{
    // The down verb goes to the helper's stdin; any failure is swallowed so shutdown_machine
    // always runs.
    try {
        (void)run({(helper_dir / "tarvexvpn-helper").string()}, "verb=down\ninterface=tarvex0\n");
    } catch (const std::exception&) {
    }
    shutdown_machine(m);
}

void install_helper(const std::string& binary)
{
    write_file(helper_dir / "tarvexvpn-helper", binary, fs::perms(0755));
}

void install_driver(const std::string& binary) { write_file(driver_path, binary, fs::perms(0755)); }

std::string client_config(const Machine& m, const std::string& dns)
{
    return "[Interface]\nPrivateKey = " + m.client_private_key + "\nAddress = 100.64.0.2/32\nDNS = " + dns +
        "\n\n[Peer]\nPublicKey = " + m.peer_public_key + "\nEndpoint = 198.18.0.1:" + std::to_string(peer_port) +
        "\nAllowedIPs = 0.0.0.0/0\n";
}

nlohmann::json app_call(const Machine& m, const std::string& command, const nlohmann::json& args)
{
    // start_polkit sets in_login_session, after which the driver runs inside the faked session so
    // polkitd sees it as that session's process.
    auto r = m.in_login_session ? run_in_session(driver_argv(m, command, args)) : checked(driver_argv(m, command, args));
    // Parsing with exceptions off yields a discarded value on bad JSON, which is then reported
    // together with the exit code check.
    auto answer = nlohmann::json::parse(r.out, nullptr, false);
    if (r.exit_code != 0 || answer.is_discarded())
        throw std::runtime_error("linux_app_driver " + command + " failed: " + r.err + r.out);
    return answer;
}

int app_call_started(const Machine& m, const std::string& command, const nlohmann::json& args)
{
    auto argv = driver_argv(m, command, args);
    // The child runs in the background with stdin and stdout on /dev/null; stderr stays the
    // test's.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> c;
        for (auto& a : argv)
            c.push_back(a.data());
        c.push_back(nullptr);
        ::execvp(c[0], c.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

RunOutput run(const std::vector<std::string>& argv, const std::string& input) { return checked(argv, input); }

RunOutput run_in_peer(const std::vector<std::string>& argv)
{
    // Runs argv unchanged inside the peer namespace that net.sh created.
    std::vector<std::string> full{"ip", "netns", "exec", "tarvex-peer"};
    full.insert(full.end(), argv.begin(), argv.end());
    return checked(full);
}

std::string network_snapshot()
{
    std::string text;
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"ip", "-4", "address"}, {"ip", "-6", "address"}, {"ip", "link"},
             {"ip", "-4", "route", "show", "table", "all"}, {"ip", "-6", "route", "show", "table", "all"},
             {"ip", "-4", "rule"}, {"ip", "-6", "rule"}, {"nft", "list", "ruleset"},
             {"cat", "/etc/resolv.conf", "/proc/sys/net/ipv4/conf/all/src_valid_mark"},
             {"ls", "-A", "/run/tarvexvpn", "/run/wireguard"}}) {
        // A failing command does not stop the snapshot. Each block is a "$ command" header
        // followed by that command's stdout and stderr, so two snapshots compare as text.
        auto r = checked(argv);
        text += "$";
        for (const auto& a : argv)
            text += " " + a;
        // ls of a missing directory is part of the state; its error text is stable.
        text += "\n" + r.out + r.err;
    }
    return text;
}

std::string start_polkit(Machine& m, const LoginSession& session)
{
    // The sudoers rule stays deleted until the next boot_machine writes it again.
    if (!session.sudo_rule)
        fs::remove("/etc/sudoers.d/tarvexvpn-test");
    // The action and the mounts are made once per test program; polkitd is started
    // afresh for each session.
    static bool actions_bound = false;
    static pid_t polkitd = -1;
    const fs::path dir = polkit_dir;
    if (!actions_bound) {
        fs::create_directories(dir / "actions");
        fs::create_directories(dir / "rules");
        // Our action as packaged, with the helper where this test installed it. No rules:
        // the action's own defaults decide, as on a machine without local rules.
        std::string policy = policy_text;
        const std::string installed = "/usr/libexec/tarvexvpn/tarvexvpn-helper";
        // Only the first occurrence of the packaged helper path is replaced with the path this
        // test installed.
        policy.replace(policy.find(installed), installed.size(), (helper_dir / "tarvexvpn-helper").string());
        write_file(dir / "actions" / "com.tarvexvpn.app.policy", policy, fs::perms(0644));
        // The actions folder and an empty rules folder are bound over the system ones, so polkitd
        // reads only this action.
        for (const auto& [from, to] : {std::pair{dir / "actions", "/usr/share/polkit-1/actions"},
                 std::pair{dir / "rules", "/etc/polkit-1/rules.d"}})
            if (::mount(from.c_str(), to, nullptr, MS_BIND, nullptr) != 0)
                throw std::runtime_error(std::string("cannot bind over ") + to);
        actions_bound = true;
    }
    start_system_bus();
    stop_agent();
    // The previous polkitd is stopped and the name waited free, so the new daemon can claim it and
    // reads the newly published session.
    if (polkitd > 0) {
        ::kill(polkitd, SIGTERM);
        ::waitpid(polkitd, nullptr, 0);
        wait_until([] { return !bus_name_owned("org.freedesktop.PolicyKit1"); }, std::chrono::seconds(5));
    }
    // The session files are written before polkitd starts, so its first lookup sees the requested
    // active or online state.
    publish_session(session.active);
    polkitd = ::fork();
    if (polkitd == 0) {
        int null = ::open("/dev/null", O_RDWR);
        // The log is opened for appending, so output from every polkitd restart accumulates in one
        // file.
        int log = ::open((polkit_dir / "polkitd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(null, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execl("/usr/lib/polkit-1/polkitd", "polkitd", "--no-debug", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (!wait_until([] { return bus_name_owned("org.freedesktop.PolicyKit1"); }, std::chrono::seconds(30)))
        return "polkitd did not come up on the private system bus (log: " + read_text(polkit_dir / "polkitd.log") + ")";
    // From here on, app_call runs the driver inside the session.
    m.in_login_session = true;
    if (!session.dismissing_agent)
        return {};
    // The agent runs as "nobody" inside the session, receives the session id, and writes "ready"
    // on its first line once it has registered.
    agent_pid = start_in_session({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", agent_path.string(),
                                     session_id},
        agent_log, polkit_dir / "agent.err");
    if (!wait_until([] { return read_text(agent_log).starts_with("ready\n"); }, std::chrono::seconds(10)))
        return "the stand-in authentication agent did not register: " + read_text(polkit_dir / "agent.err");
    return {};
}

std::string agent_requests()
{
    std::string text = read_text(agent_log);
    // Drops the six-character "ready\n" line, so only the requests the agent logged remain.
    return text.starts_with("ready\n") ? text.substr(6) : text;
}

std::string start_resolver(Resolver resolver)
{
    const std::string package = resolver == Resolver::resolved ? "systemd-resolved"
        : resolver == Resolver::debian_resolvconf                ? "resolvconf"
                                                                 : "openresolv";
    fs::path deb = downloaded_deb(package);
    if (deb.empty())
        return package + " is not downloaded to " + deb_cache.string() + " (scripts/setup.sh linux does that)";
    // Each start unpacks the package into a fresh folder, so edits made by an earlier
    // install_resolvconf do not carry over.
    fs::path root = dns_dir / package;
    fs::remove_all(root);
    fs::create_directories(root);
    must({"dpkg-deb", "-x", deb.string(), root.string()});
    if (resolver == Resolver::resolved)
        return start_resolved(root);
    return install_resolvconf(resolver, root);
}

std::string resolver_state(Resolver resolver)
{
    std::string text;
    if (resolver == Resolver::resolved) {
        // The link-independent resolvectl views are followed by resolved's own resolv.conf.
        for (const char* what : {"dns", "domain", "default-route"})
            text += checked({resolvectl.string(), what}).out;
        return text + read_text("/run/systemd/resolve/resolv.conf");
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator("/run/resolvconf", ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Sorting by path makes the listing independent of directory order, so two states compare as
    // text.
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        text += "== " + file.string() + "\n" + read_text(file);
    return text;
}

std::string resolvers_in_use(Resolver resolver)
{
    if (resolver == Resolver::debian_resolvconf)
        return nameservers("/run/resolvconf/resolv.conf");
    if (resolver == Resolver::openresolv)
        return nameservers("/etc/resolv.conf");
    std::string text;
    for (const char* what : {"dns", "domain", "default-route"}) {
        auto out = checked({resolvectl.string(), what, "tarvex0"}).out;
        // resolvectl prints lines like "Link 5 (tarvex0): a b"; the text after "): " is kept,
        // giving "a b", and the three answers are joined by spaces.
        auto colon = out.find("): ");
        if (colon != std::string::npos)
            text += (text.empty() ? "" : " ") + trimmed(out.substr(colon + 3));
    }
    return text;
}

std::uint64_t latest_handshake()
{
    auto r = checked({"wg", "show", "tarvex0", "latest-handshakes"});
    // The output is the peer key, a tab and the handshake time in seconds. No interface, or no
    // tab, gives 0, and only the first line's value is read.
    auto tab = r.out.find('\t');
    if (r.exit_code != 0 || tab == std::string::npos)
        return 0;
    return std::stoull(r.out.substr(tab + 1));
}

bool ping(const char* host, const std::string& device, int count)
{
    // Each reply waits at most one second, with 0.2 seconds between probes; ping exits 0 once a
    // reply arrives.
    std::vector<std::string> argv{"ping", "-n", "-q", "-c", std::to_string(count), "-W", "1", "-i", "0.2"};
    if (!device.empty())
        argv.insert(argv.end(), {"-I", device});
    argv.push_back(host);
    return checked(argv).exit_code == 0;
}

// The processes whose command name starts with comm (as /proc shows it, at most 15
// characters) and whose command line contains word.
std::vector<int> processes_named(const std::string& comm, const std::string& word)
{
    std::vector<int> found;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* e = ::readdir(proc)) {
            // atoi gives 0 for non-numeric entries such as "self", which are skipped.
            int pid = std::atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::ifstream name_file("/proc/" + std::string(e->d_name) + "/comm");
            std::string name;
            std::getline(name_file, name);
            // read_binary keeps a process that exits mid-scan from throwing. The arguments in
            // cmdline are NUL-separated, so spaces are put in before the search.
            std::string cmdline = read_binary(fs::path("/proc") / e->d_name / "cmdline");
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (name.starts_with(comm) && cmdline.find(word) != std::string::npos)
                found.push_back(pid);
        }
        ::closedir(proc);
    }
    return found;
}

// wireguard-go processes whose command line names the tunnel interface tarvex0.
std::vector<int> tunnel_daemon_pids() { return processes_named("wireguard-go", "tarvex0"); }

std::uint64_t peer_leaked_packets()
{
    // Reads the "leaked" named counter of the inet table "observe" in the peer namespace.
    auto r = run_in_peer({"nft", "list", "counter", "inet", "observe", "leaked"});
    auto at = r.out.find("packets ");
    // Takes the number after "packets " (eight characters); a missing counter or table reads as 0.
    return at == std::string::npos ? 0 : std::stoull(r.out.substr(at + 8));
}

} // namespace tarvex::linux_test
