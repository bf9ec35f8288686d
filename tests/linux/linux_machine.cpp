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
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvex::linux_test {

namespace {

// Read before the isolation hides the build tree.
std::string helper_binary;
std::string driver_binary;
std::string policy_text;

std::string read_binary(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const fs::path work_dir = test_dir / "work";
int host_netns = -1;
constexpr char resolv_conf_copy[] = "/run/tarvex-linux-resolv.conf";
const fs::path polkit_dir = "/run/tarvex-linux-polkit";
const fs::path driver_path = test_dir / "linux_app_driver";

std::string net_sh() { return (fs::path(sim::sim_source()) / "net.sh").string(); }

RunOutput checked(const std::vector<std::string>& argv, const std::string& input = {})
{
    auto r = run_process(argv, input);
    if (!r)
        throw std::runtime_error(argv[0] + ": " + r.error());
    return {r->term_signal ? 128 + r->term_signal : r->exit_code, r->out, r->err};
}

void must(const std::vector<std::string>& argv, const std::string& input = {})
{
    auto r = checked(argv, input);
    if (r.exit_code != 0)
        throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed: " + r.err);
}

std::string trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& bytes, fs::perms mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    fs::permissions(path, mode);
}

std::vector<std::string> driver_argv(const Machine& m, const std::string& command, const nlohmann::json& args)
{
    // "nobody", with no supplementary groups: no right but what the helper's start grants.
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", driver_path.string(),
        m.service->https->origin(), m.ca_file, helper_dir.string(), command, args.dump()};
}

} // namespace

void load_programs(const char* helper, const char* driver, const char* policy)
{
    helper_binary = read_binary(helper);
    driver_binary = read_binary(driver);
    policy_text = read_binary(policy);
}

Machine boot_machine()
{
    if (!sim::isolated())
        throw std::runtime_error("the Linux tunnel tests run only inside their isolation");
    (void)checked({"bash", net_sh(), "down"});
    fs::remove_all(test_dir);
    fs::create_directories(work_dir);
    fs::permissions(test_dir, fs::perms(0755));
    must({"bash", net_sh(), "up", work_dir.string(), std::to_string(peer_port)});

    Machine m;
    m.client_private_key = trimmed(read_text(work_dir / "client.key"));
    m.client_public_key = trimmed(read_text(work_dir / "client.pub"));
    m.peer_public_key = trimmed(read_text(work_dir / "peer.pub"));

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
    if (!resolv_conf_bound) {
        write_file(resolv_conf_copy, "", fs::perms(0644));
        if (::mount(resolv_conf_copy, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("cannot bind a private /etc/resolv.conf");
        resolv_conf_bound = true;
    }
    write_file("/etc/resolv.conf", "# the machine's own\nnameserver 198.18.0.1\noptions edns0\n", fs::perms(0644));

    fs::create_directories(helper_dir);
    fs::permissions(helper_dir, fs::perms(0755));
    write_file(helper_dir / "tarvexvpn-helper", helper_binary, fs::perms(0755));
    write_file(driver_path, driver_binary, fs::perms(0755));
    write_file("/etc/sudoers.d/tarvexvpn-test",
        "nobody ALL=(root) NOPASSWD: " + (helper_dir / "tarvexvpn-helper").string() + "\n", fs::perms(0440));

    // The link's IPv6 address settles first (duplicate address detection), so that a
    // snapshot taken now stays valid.
    wait_until([] { return checked({"ip", "-6", "address"}).out.find("tentative") == std::string::npos; },
        std::chrono::seconds(5));

    m.service = sim::start_service(client_config(m));
    m.ca_file = (test_dir / "ca.pem").string();
    write_file(m.ca_file, read_text(m.service->https->ca_file()), fs::perms(0644));
    return m;
}

void shutdown_machine(Machine& m)
{
    if (m.service)
        m.service->https->stop();
    m.service.reset();
    // Back to the namespace the test started in: net.sh kills every process in the client's.
    if (host_netns >= 0 && ::setns(host_netns, CLONE_NEWNET) == 0) {
        ::close(host_netns);
        host_netns = -1;
        (void)checked({"bash", net_sh(), "down"});
    }
}

std::string client_config(const Machine& m, const std::string& dns)
{
    return "[Interface]\nPrivateKey = " + m.client_private_key + "\nAddress = 100.64.0.2/32\nDNS = " + dns +
        "\n\n[Peer]\nPublicKey = " + m.peer_public_key + "\nEndpoint = 198.18.0.1:" + std::to_string(peer_port) +
        "\nAllowedIPs = 0.0.0.0/0\n";
}

nlohmann::json app_call(const Machine& m, const std::string& command, const nlohmann::json& args)
{
    auto r = checked(driver_argv(m, command, args));
    auto answer = nlohmann::json::parse(r.out, nullptr, false);
    if (r.exit_code != 0 || answer.is_discarded())
        throw std::runtime_error("linux_app_driver " + command + " failed: " + r.err + r.out);
    return answer;
}

int app_call_started(const Machine& m, const std::string& command, const nlohmann::json& args)
{
    auto argv = driver_argv(m, command, args);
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
        auto r = checked(argv);
        text += "$";
        for (const auto& a : argv)
            text += " " + a;
        // ls of a missing directory is part of the state; its error text is stable.
        text += "\n" + r.out + r.err;
    }
    return text;
}

std::string start_polkit(const std::string& result, bool keep_sudo_rule)
{
    if (!keep_sudo_rule)
        fs::remove("/etc/sudoers.d/tarvexvpn-test");
    // The bus, the action and the mounts are made once per test program; polkitd is
    // started afresh for each rule.
    static bool bus_started = false;
    static pid_t polkitd = -1;
    const fs::path dir = polkit_dir;
    if (!bus_started) {
        fs::create_directories(dir / "actions");
        fs::create_directories(dir / "rules");
        fs::create_directories("/run/dbus");
        write_file(dir / "system-bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
            "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n",
            fs::perms(0644));
        must({"dbus-daemon", "--config-file=" + (dir / "system-bus.conf").string(), "--fork"});
        // Our action as packaged, with the helper where this test installed it.
        std::string policy = policy_text;
        const std::string installed = "/usr/libexec/tarvexvpn/tarvexvpn-helper";
        policy.replace(policy.find(installed), installed.size(), (helper_dir / "tarvexvpn-helper").string());
        write_file(dir / "actions" / "com.tarvexvpn.app.policy", policy, fs::perms(0644));
        for (const auto& [from, to] : {std::pair{dir / "actions", "/usr/share/polkit-1/actions"},
                 std::pair{dir / "rules", "/etc/polkit-1/rules.d"}})
            if (::mount(from.c_str(), to, nullptr, MS_BIND, nullptr) != 0)
                throw std::runtime_error(std::string("cannot bind over ") + to);
        bus_started = true;
    }
    if (polkitd > 0) {
        ::kill(polkitd, SIGTERM);
        ::waitpid(polkitd, nullptr, 0);
        wait_until([] {
            return checked({"busctl", "--system", "--timeout=1", "status", "org.freedesktop.PolicyKit1"}).exit_code != 0;
        }, std::chrono::seconds(5));
    }
    write_file(dir / "rules" / "50-tarvexvpn-test.rules",
        "polkit.addRule(function(action, subject) {\n"
        "    if (action.id == \"com.tarvexvpn.app.helper\" && subject.user == \"nobody\")\n"
        "        return polkit.Result." + result + ";\n"
        "});\n",
        fs::perms(0644));
    polkitd = ::fork();
    if (polkitd == 0) {
        int null = ::open("/dev/null", O_RDWR);
        int log = ::open((polkit_dir / "polkitd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(null, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execl("/usr/lib/polkit-1/polkitd", "polkitd", "--no-debug", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool up = wait_until([] {
        return checked({"busctl", "--system", "--timeout=1", "status", "org.freedesktop.PolicyKit1"}).exit_code == 0;
    }, std::chrono::seconds(30));
    if (!up)
        return "polkitd did not come up on the private system bus (log: " + read_text(polkit_dir / "polkitd.log") + ")";
    return {};
}

std::uint64_t latest_handshake()
{
    auto r = checked({"wg", "show", "tarvex0", "latest-handshakes"});
    auto tab = r.out.find('\t');
    if (r.exit_code != 0 || tab == std::string::npos)
        return 0;
    return std::stoull(r.out.substr(tab + 1));
}

bool ping(const char* host, const std::string& device, int count)
{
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
            int pid = std::atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::ifstream name_file("/proc/" + std::string(e->d_name) + "/comm");
            std::string name;
            std::getline(name_file, name);
            std::ifstream cmdline_file("/proc/" + std::string(e->d_name) + "/cmdline");
            std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), {});
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (name.starts_with(comm) && cmdline.find(word) != std::string::npos)
                found.push_back(pid);
        }
        ::closedir(proc);
    }
    return found;
}

std::vector<int> tunnel_daemon_pids() { return processes_named("wireguard-go", "tarvex0"); }

std::uint64_t peer_leaked_packets()
{
    auto r = run_in_peer({"nft", "list", "counter", "inet", "observe", "leaked"});
    auto at = r.out.find("packets ");
    return at == std::string::npos ? 0 : std::stoull(r.out.substr(at + 8));
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tarvex::linux_test
