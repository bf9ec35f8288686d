/*
 * Builds, observes and removes the simulated machine that the tests run against. boot_machine
 * wipes what an earlier test left in the isolated mounts, brings the namespaces up with net.sh,
 * reads the keys it generated, and moves the calling thread into the client namespace. It then
 * points PATH, HOME and the state variables at the tools/bin programs. Settings are files in
 * state_dir that those programs read, and their records land there too, where pf_state, dialogs,
 * sudo_outcomes and daemon_starts read them back. snapshot folds routes, resolvers, pf and tunnel
 * files into one comparable value, and shutdown_machine undoes the boot.
 */
#include "tests/sim/sim_machine.hpp"

#include "common/process.hpp"
#include "tests/sim/isolation.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef TARVEX_SIM_DIR
#error "TARVEX_SIM_DIR must name tests/sim"
#endif

namespace tarvex::sim {

namespace {


// net.sh writes the generated key files here; it lies under state_dir, so each boot wipes it with
// the rest.
const fs::path work_dir = state_dir / "work";
// The client's own files in /tmp: the fixed names of earlier versions and the private
// directories ("tarvexvpn-" and six characters; the test service's CA directory and a
// test home have longer names).
std::vector<fs::path> client_files()
{
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator("/tmp")) {
        const std::string name = e.path().filename().string();
        const bool fixed = name == "tarvexvpn-wg0.conf" || name == "tarvexvpn-pk.key" || name == "tarvexvpn-b64.txt";
        // "tarvexvpn-XXXXXX" is 16 characters, so "tarvexvpn-a1B2c3" matches, while a longer name
        // such as "tarvexvpn-ca-123456" is left alone.
        if (fixed || (name.starts_with("tarvexvpn-") && name.size() == std::string("tarvexvpn-XXXXXX").size()))
            found.push_back(e.path());
    }
    return found;
}

// Throws when the program cannot start, and with must_succeed also on a failed exit, naming the
// first two arguments and the error output. Otherwise it returns the standard output whatever the
// exit.
std::string checked_output(const std::vector<std::string>& argv, bool must_succeed)
{
    auto result = run_process(argv);
    if (!result)
        throw std::runtime_error(argv[0] + ": " + result.error());
    if (must_succeed && !exited_ok(*result))
        throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed (" +
            describe_exit(*result) + "): " + result->err);
    return result->out;
}

// Strips only trailing whitespace, such as the newline that ends a key file or a setting.
std::string trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// Truncates any earlier content; the stream fails, and this throws, when the parent directory does
// not exist.
void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Everything a previous test in this process left in the isolated tmpfs mounts.
void wipe_leftovers()
{
    // Every removal below is recursive on fixed system paths, so it runs only inside the isolated
    // mount namespace.
    if (!isolated())
        throw std::runtime_error("refusing to wipe anything outside the isolated mount namespace");
    // The parent of helper_dir goes whole, so helper files installed by any earlier test are gone
    // too.
    for (const auto& dir : std::vector<fs::path>{state_dir, tunnel_state_dir, fs::path("/run/wireguard"), helper_dir.parent_path()})
        fs::remove_all(dir);
    for (const auto& file : client_files())
        fs::remove_all(file);
    fs::remove("/etc/sudoers.d/tarvexvpn");
}

// The descriptor stays open in Machine, so that setns can enter the namespace after net.sh has
// made it.
int open_netns(const std::string& name)
{
    int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open network namespace " + name);
    return fd;
}

// The list marks a disabled service with a leading "*", for example "*Thunderbolt Bridge".
// Resolvers are then set through the networksetup found on PATH, so this must run after
// boot_machine has put tools/bin first. A service with no resolvers is skipped and keeps none set.
void write_services(const std::vector<NetworkService>& services)
{
    fs::create_directories(state_dir / "networksetup");
    std::string list;
    for (const auto& s : services)
        list += (s.enabled ? "" : "*") + s.name + "\n";
    write_text(state_dir / "networksetup" / "services", list);
    for (const auto& s : services) {
        if (s.dns.empty())
            continue;
        std::vector<std::string> argv{"networksetup", "-setdnsservers", s.name};
        argv.insert(argv.end(), s.dns.begin(), s.dns.end());
        checked_output(argv, true);
    }
}

// The port is converted to network byte order, so 51820 is stored big-endian as the socket calls
// expect.
sockaddr_in address_of(const char* host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// Matches "counter NAME {", any whitespace, then "packets N". For "counter endpoint {\n packets 12
// bytes 900 }" it returns 12, and it throws when the counter is absent.
std::uint64_t counter_packets(const std::string& listing, const std::string& name)
{
    std::smatch m;
    std::regex pattern("counter " + name + " \\{\\s*packets (\\d+)");
    if (!std::regex_search(listing, m, pattern))
        throw std::runtime_error("no counter " + name + " in: " + listing);
    return std::stoull(m[1]);
}

// Empty lines are dropped, so a trailing newline or an empty file adds no entry; daemon_starts
// relies on this for its count.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

} // namespace

Machine boot_machine(const MachineOptions& options)
{
    wipe_leftovers();
    fs::create_directories(work_dir);
    fs::create_directories(helper_dir.parent_path());
    // "down" first, whose failure is ignored, clears namespaces a crashed run may have left; "up"
    // must then succeed.
    checked_output({"bash", (fs::path(sim_source()) / "net.sh").string(), "down"}, false);
    checked_output({"bash", (fs::path(sim_source()) / "net.sh").string(), "up", work_dir.string(),
                       std::to_string(options.peer_port)}, true);

    Machine m;
    m.peer_port = options.peer_port;
    m.client_private_key = trimmed(read_text(work_dir / "client.key"));
    m.client_public_key = trimmed(read_text(work_dir / "client.pub"));
    m.peer_public_key = trimmed(read_text(work_dir / "peer.pub"));
    // The host namespace is kept open so that shutdown_machine can return the thread to it.
    m.host_netns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    m.client_netns = open_netns("tarvex-client");
    // setns moves only the calling thread; threads and processes it starts afterwards inherit the
    // client namespace.
    if (m.host_netns < 0 || setns(m.client_netns, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter the client network namespace");

    // Prepending makes every tool name below, and in the code under test, resolve to the tools/bin
    // programs first.
    std::string path = (fs::path(sim_source()) / "tools" / "bin").string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("TARVEX_SIM_STATE", state_dir.c_str(), 1);
    setenv("TARVEX_SIM_NETNS", "tarvex-client", 1);
    fs::create_directories("/tmp/tarvex-home");
    if (::chown("/tmp/tarvex-home", test_uid, test_uid) != 0)
        throw std::runtime_error("cannot give /tmp/tarvex-home to the test user");
    setenv("HOME", "/tmp/tarvex-home", 1);

    // Defaults for each boot, which tests override afterwards with set_setting.
    set_setting("sudo_mode", "all");
    set_setting("osascript_mode", "allow");
    set_setting("boringtun_mode", "run");
    write_services(options.services);
    // Runs the pfctl on PATH, so pf starts enabled with /etc/pf.conf loaded before any test step.
    if (options.pf_enabled_before)
        checked_output({"pfctl", "-E", "-f", "/etc/pf.conf"}, true);
    return m;
}

// The daemons are killed while the thread is still in the client namespace, and net.sh runs last,
// from the host. Because both descriptors are reset to -1, a second call only runs net.sh again.
void shutdown_machine(Machine& machine)
{
    if (machine.host_netns >= 0) {
        run_process({"pkill", "-KILL", "-f", "boringtun"});
        run_process({"pkill", "-KILL", "-f", "wireguard-go -f utun99"});
        setns(machine.host_netns, CLONE_NEWNET);
        ::close(machine.host_netns);
    }
    if (machine.client_netns >= 0)
        ::close(machine.client_netns);
    machine.host_netns = machine.client_netns = -1;
    run_process({"bash", (fs::path(sim_source()) / "net.sh").string(), "down"});
}

std::string client_config(const Machine& machine, const std::string& dns)
{
    return "[Interface]\n"
           "PrivateKey = " + machine.client_private_key + "\n"
           "Address = " + std::string(client_tunnel_address) + "/32\n"
           "DNS = " + dns + "\n"
           "\n"
           "[Peer]\n"
           "PublicKey = " + machine.peer_public_key + "\n"
           "AllowedIPs = 0.0.0.0/0\n"
           "Endpoint = " + std::string(peer_host) + ":" + std::to_string(machine.peer_port) + "\n"
           "PersistentKeepalive = 25\n";
}

// The value is written with a trailing newline; readers such as pf_state trim it off.
void set_setting(const std::string& name, const std::string& value)
{
    fs::create_directories(state_dir);
    write_text(state_dir / name, value + "\n");
}

// It throws only when the program cannot start; a failed exit still returns its output.
std::string run(const std::vector<std::string>& argv) { return checked_output(argv, false); }

// The command runs through "ip netns exec tarvex-peer" and must exit successfully.
std::string run_in_peer(const std::vector<std::string>& argv)
{
    std::vector<std::string> full{"ip", "netns", "exec", "tarvex-peer"};
    full.insert(full.end(), argv.begin(), argv.end());
    return checked_output(full, true);
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
// so 0100600 becomes 0600. A file that stat cannot reach reports exists false.
FileInfo file_info(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {true, st.st_uid, st.st_mode & 07777u};
}

// Lines are sorted and trimmed, so two snapshots compare equal whatever order the kernel lists
// routes in.
std::string ipv4_routes()
{
    auto lines = lines_of(checked_output({"ip", "-4", "route", "show"}, true));
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& l : lines)
        text += trimmed(l) + "\n";
    return text;
}

std::vector<std::string> dns_servers(const std::string& service)
{
    return lines_of(checked_output({"networksetup", "-getdnsservers", service}, true));
}

// kernel_rules is true exactly when nft can list the tarvex_pf table, that is, when the table
// exists.
PfState pf_state()
{
    PfState pf;
    pf.enabled = trimmed(read_text(state_dir / "pf" / "enabled")) == "1";
    pf.source = read_text(state_dir / "pf" / "source");
    auto listing = run_process({"nft", "list", "table", "inet", "tarvex_pf"});
    pf.kernel_rules = listing && exited_ok(*listing);
    return pf;
}

// Sorting by path means the order comes from the file names the osascript program chose.
std::vector<std::string> dialogs()
{
    std::vector<fs::path> files;
    if (fs::exists(state_dir / "osascript.d"))
        for (const auto& e : fs::directory_iterator(state_dir / "osascript.d"))
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> asked;
    for (const auto& f : files)
        asked.push_back(read_text(f));
    return asked;
}

std::vector<std::string> sudo_outcomes() { return lines_of(read_text(state_dir / "sudo.outcomes")); }

int daemon_starts() { return static_cast<int>(lines_of(read_text(state_dir / "boringtun.starts")).size()); }

bool daemon_running()
{
    auto r = run_process({"pgrep", "-f", "wireguard-go -f utun99"});
    return r && exited_ok(*r);
}

// Returns whether, within 5 s, no daemon matches and no route mentions utun99.
bool kill_daemon()
{
    run_process({"pkill", "-KILL", "-f", "boringtun.*utun99"});
    run_process({"pkill", "-KILL", "-f", "wireguard-go -f utun99"});
    // The interface's routes go when it goes down.
    return wait_until([] { return !daemon_running() && ipv4_routes().find("utun99") == std::string::npos; }, std::chrono::seconds(5));
}

std::string setup_log() { return read_text(tunnel_state_dir / "setup.log"); }

bool wait_for_setup_end(std::chrono::milliseconds limit)
{
    return wait_until([] { return setup_log().find("=== Setup complete ===") != std::string::npos; }, limit);
}

// The leading "*" is stripped so disabled services' resolvers are compared too. tunnel_files is
// sorted so directory order cannot break equality.
Snapshot snapshot()
{
    Snapshot s;
    s.routes = ipv4_routes();
    for (auto name : lines_of(read_text(state_dir / "networksetup" / "services"))) {
        if (name.starts_with("*"))
            name.erase(0, 1);
        s.dns.emplace_back(name, dns_servers(name));
    }
    auto pf = pf_state();
    s.pf_enabled = pf.enabled;
    s.pf_source = pf.enabled ? pf.source : ""; // rules stay loaded while pf is off; they do nothing
    s.pf_kernel_rules = pf.kernel_rules;
    if (fs::exists(tunnel_state_dir))
        for (const auto& e : fs::directory_iterator(tunnel_state_dir))
            if (e.path().filename() != "setup.log" && e.path().filename() != "boringtun.log")
                s.tunnel_files.push_back(e.path().string());
    for (const auto& file : client_files())
        s.tunnel_files.push_back(file.string());
    std::sort(s.tunnel_files.begin(), s.tunnel_files.end());
    return s;
}

// Renders every field of a Snapshot on labelled lines; PrintTo uses it, so a failed comparison
// shows both sides in full.
std::string describe(const Snapshot& s)
{
    std::string text = "routes:\n" + s.routes + "dns:\n";
    for (const auto& [name, servers] : s.dns) {
        text += "  " + name + ":";
        for (const auto& server : servers)
            text += " [" + server + "]";
        text += "\n";
    }
    text += "pf: " + std::string(s.pf_enabled ? "enabled" : "disabled") + ", source '" + s.pf_source + "', kernel rules " +
        (s.pf_kernel_rules ? "yes" : "no") + "\nfiles:";
    for (const auto& f : s.tunnel_files)
        text += " " + f;
    return text + "\n";
}

// A non-blocking connect then waits up to limit for writability, and SO_ERROR 0 means it
// connected. A refusal sets the error and a timeout makes poll return 0, and both give false.
bool tcp_connects(const char* host, int port, std::chrono::milliseconds limit)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    auto a = address_of(host, port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
            int error = 0;
            socklen_t len = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            ok = error == 0;
        }
    }
    ::close(fd);
    return ok;
}

// The payload is bytes copies of 'x'; a socket or send failure is ignored.
void udp_send(const char* host, int port, std::size_t bytes)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    auto a = address_of(host, port);
    std::string payload(bytes, 'x');
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}

// Sends at 50 ms intervals with a 1 s wait per reply and returns whether ping exited successfully.
bool ping(const char* host, int count, int size)
{
    auto r = run_process({"ping", "-n", "-q", "-c", std::to_string(count), "-i", "0.05", "-s",
        std::to_string(size), "-W", "1", host});
    return r && exited_ok(*r);
}

// Both counters come from the peer's observe table; a missing counter throws.
PeerCounters peer_counters()
{
    auto listing = run_in_peer({"nft", "list", "counters", "table", "inet", "observe"});
    return {counter_packets(listing, "endpoint"), counter_packets(listing, "leaked")};
}

void reset_peer_counters() { run_in_peer({"nft", "reset", "counters", "table", "inet", "observe"}); }

} // namespace tarvex::sim
