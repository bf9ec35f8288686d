#pragma once
// The simulated macOS: a client network namespace where the code under test runs with
// the stand-in tools first on PATH, and a peer namespace with a real WireGuard server
// (see net.sh for the addresses). Only usable inside run_isolated().
#include "tests/support/wait_until.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvex::sim {

namespace fs = std::filesystem;

inline const fs::path state_dir = "/run/tarvex-sim";          // stand-ins' settings and records
inline const fs::path tunnel_state_dir = "/run/tarvexvpn";     // what the scripts write as root
inline const fs::path helper_dir = "/run/PrivilegedHelperTools/com.tarvexvpn.app";
inline const char* const peer_host = "198.18.0.1";            // endpoint host, on the veth
inline const char* const outside_host = "198.19.0.1";         // reached around the tunnel
inline const char* const tunnel_peer = "100.64.0.1";          // the peer inside the tunnel
inline const char* const client_tunnel_address = "100.64.0.2";

// The network services the simulated machine has, and the resolvers each starts with.
struct NetworkService {
    std::string name;
    bool enabled = true;
    std::vector<std::string> dns; // empty: none set, the network supplies them
};

struct MachineOptions {
    int peer_port = 51820;
    std::vector<NetworkService> services{
        {"Wi-Fi", true, {"198.18.0.53", "198.18.0.54"}},
        {"USB 10/100/1000 LAN", true, {}},
        {"Thunderbolt Bridge", false, {"198.18.0.99"}},
    };
    bool pf_enabled_before = false;
};

struct Machine {
    int host_netns = -1;
    int client_netns = -1;
    int peer_port = 51820;
    std::string client_private_key; // base64, as in a configuration
    std::string client_public_key;
    std::string peer_public_key;
};

// Creates both namespaces and the peer, then moves the calling thread into the client
// namespace (threads and processes started afterwards are inside it) and points PATH at
// the stand-ins. Throws std::runtime_error when the machine cannot be built.
Machine boot_machine(const MachineOptions& options);
// Kills what runs in the namespaces, returns the thread to its own and removes them.
void shutdown_machine(Machine& machine);

// A WireGuard configuration as the service hands it out, for this machine's peer.
std::string client_config(const Machine& machine, const std::string& dns = "198.18.0.53");

// Stand-in settings (see tools/bin/*): sudo_mode all|rules|none,
// osascript_mode allow|cancel, boringtun_mode run|die.
void set_setting(const std::string& name, const std::string& value);

// Runs a program inside the client namespace; its standard output (throws if it cannot start).
std::string run(const std::vector<std::string>& argv);
// Runs a program inside the peer namespace.
std::string run_in_peer(const std::vector<std::string>& argv);

std::string read_text(const fs::path& path); // empty when missing

// Owner and permission bits of a file, as root sees them.
struct FileInfo {
    bool exists = false;
    unsigned uid = 0;
    unsigned mode = 0;
};
FileInfo file_info(const fs::path& path);
// Asks every 50 ms.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return test::wait_until(done, limit, std::chrono::milliseconds(50));
}

// Observations of the simulated machine.
std::string ipv4_routes();                            // "ip -4 route show", sorted lines
std::vector<std::string> dns_servers(const std::string& service); // as networksetup reports them
struct PfState {
    bool enabled = false;
    std::string source; // the file last loaded, empty if none
    bool kernel_rules = false; // the translated rules are in the kernel
};
PfState pf_state();
std::vector<std::string> dialogs();      // commands asked through osascript, in order
std::vector<std::string> sudo_outcomes(); // "ran: PATH" / "refused: PATH", in order
int daemon_starts();
bool daemon_running();
// SIGKILL, as a crash would; then waits (5 s at most) until the crash is whole: the daemon
// gone and its interface down, which the kernel does only after the process has left the
// process table. Whether both happened.
bool kill_daemon();
std::string setup_log();
bool wait_for_setup_end(std::chrono::milliseconds limit); // "=== Setup complete ===" logged

// What a tunnel may change and a teardown must put back: routes, every service's
// resolvers, pf, and the tunnel's files (its two logs and the client's launch file
// excepted: no script removes them).
struct Snapshot {
    std::string routes;
    std::vector<std::pair<std::string, std::vector<std::string>>> dns;
    bool pf_enabled = false;
    std::string pf_source;
    bool pf_kernel_rules = false;
    std::vector<std::string> tunnel_files;
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot();
std::string describe(const Snapshot& s);
inline void PrintTo(const Snapshot& s, std::ostream* out) { *out << describe(s); }

// Traffic from the client namespace.
bool tcp_connects(const char* host, int port, std::chrono::milliseconds limit);
void udp_send(const char* host, int port, std::size_t bytes);
bool ping(const char* host, int count = 1, int size = 56);

// What the peer saw arrive from the client on the veth: UDP to the WireGuard port, and
// everything else.
struct PeerCounters {
    std::uint64_t endpoint_packets = 0;
    std::uint64_t leaked_packets = 0;
};
PeerCounters peer_counters();
void reset_peer_counters();

} // namespace tarvex::sim
