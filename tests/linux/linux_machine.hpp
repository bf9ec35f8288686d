#pragma once
// A Linux machine for the tunnel tests: the simulated network of tests/sim/net.sh (a
// client namespace and a peer namespace with a real WireGuard server), the root helper
// installed in a root-owned directory of the test's own /run, a sudo rule for it, and
// the application's side run as the unprivileged user "nobody". Only usable inside
// sim::run_isolated().
#include "tests/sim/sim_service.hpp"
#include "tests/support/wait_until.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvex::linux_test {

namespace fs = std::filesystem;

inline const fs::path test_dir = "/run/tarvex-linux";
inline const fs::path helper_dir = "/run/tarvex-linux/helper";
inline const char* const tunnel_peer = "100.64.0.1";
inline const char* const outside_host = "198.19.0.1"; // the peer's loopback, reached around the tunnel
inline const int peer_port = 51820;

struct Machine {
    std::string client_private_key;
    std::string client_public_key;
    std::string peer_public_key;
    std::unique_ptr<sim::SimService> service;
    std::string ca_file; // readable by the unprivileged user
    bool in_login_session = false; // see start_polkit
};

// Reads the helper and the application driver from the build tree, which the isolation
// may hide (a tree below /tmp or /run); call it before sim::run_isolated.
void load_programs(const char* helper, const char* driver, const char* policy);

// Builds the namespaces and the peer, moves the calling thread into the client namespace
// (with /sys remounted for it), installs the helper and starts the service on the
// client's loopback. Throws std::runtime_error when something cannot be built.
Machine boot_machine();
void shutdown_machine(Machine& machine);
// Takes down any tunnel a test left behind (through the helper, as root), then the machine.
void take_down_and_shutdown(Machine& machine);

// Replace the installed helper or application driver with another build of it (bench/
// compares two builds).
void install_helper(const std::string& binary);
void install_driver(const std::string& binary);

std::string client_config(const Machine& m, const std::string& dns = "198.18.0.53");

// The answer of one command through the dispatcher, run as "nobody":
// {"ok": value} or {"error": text}.
nlohmann::json app_call(const Machine& m, const std::string& command, const nlohmann::json& args = nlohmann::json::object());
// The same, started and not waited for: the driver's process id (its own process group).
int app_call_started(const Machine& m, const std::string& command, const nlohmann::json& args);

struct RunOutput {
    int exit_code = -1;
    std::string out;
    std::string err;
};
// Runs a program in the client namespace as root (throws if it cannot start).
RunOutput run(const std::vector<std::string>& argv, const std::string& input = {});
RunOutput run_in_peer(const std::vector<std::string>& argv);

// Everything a tunnel may change and a teardown must put back, as text.
std::string network_snapshot();

// How the helper's start is authorised: a private system bus, a real polkitd with our
// action as packaged (its exec.path pointing at the test's helper) and none of the
// machine's rules, and a login session of "nobody" as logind publishes one (its state
// files under /run/systemd, its scope as the cgroup of the application's side), active
// or not. With dismissing_agent, a stand-in authentication agent in that session cancels
// every request. From then on the application's side runs inside the session.
struct LoginSession {
    bool active = true;
    bool dismissing_agent = false;
    bool sudo_rule = false;
};
// Answers why polkitd or the agent could not be started, or the empty text.
std::string start_polkit(Machine& m, const LoginSession& session);
// What the stand-in agent was asked so far: one line "dismissed <action id>" each.
std::string agent_requests();

// The system's resolver for the DNS tests, unpacked from its downloaded package into this
// mount namespace and never installed (it would take over the machine's resolver):
// systemd-resolved on the private system bus, or resolvconf (Debian's or openresolv) on
// the helper's PATH with its folders inside the unpacked tree. It starts with the
// machine's own resolver 198.18.0.1 of en0 registered where it keeps such records.
enum class Resolver { resolved, debian_resolvconf, openresolv };
// Answers why it cannot be started (for example: its package was not downloaded), or "".
std::string start_resolver(Resolver resolver);
// Everything of the resolver's that a tunnel may change and a teardown must put back.
std::string resolver_state(Resolver resolver);
// What is in use now, in order: for systemd-resolved tarvex0's servers, routing domains
// and default-route flag; for resolvconf the servers of the file it generates.
std::string resolvers_in_use(Resolver resolver);

std::uint64_t latest_handshake(); // 0: none yet
bool ping(const char* host, const std::string& device = {}, int count = 1);
std::uint64_t peer_leaked_packets();
// Processes of this PID namespace whose command name (as /proc shows it, at most 15
// characters) starts with comm and whose command line contains word.
std::vector<int> processes_named(const std::string& comm, const std::string& word = {});
// The userspace WireGuard daemon of the client's tunnel (none when the kernel carries it).
std::vector<int> tunnel_daemon_pids(); // from the client, not to the WireGuard port
using test::wait_until;

} // namespace tarvex::linux_test
