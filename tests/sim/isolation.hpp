#pragma once
// Runs a test program inside its own mount and PID namespaces, so that whatever a
// simulated tunnel leaves behind (daemons, network namespaces, files under /run, /tmp
// and /etc/sudoers.d) disappears with it, even after a crash.
#include <functional>
#include <string>

namespace tarvex::sim {

// The unprivileged account the application's side runs as. It exists only inside the
// isolation (its own /etc/passwd and /etc/group are bound over the machine's).
inline constexpr char test_user[] = "tarvexuser";
inline constexpr unsigned test_uid = 4242; // also its group

// Calls body in a grandchild that is the only program of a fresh PID namespace (its
// parent, PID 1 there, reaps orphans and, by exiting, kills everything left) with
// private tmpfs mounts over /run, /tmp and /etc/sudoers.d. Returns body's exit status.
// Also installs the set-user-ID switcher of the sudo and dialog stand-ins under
// /run/tarvex-sim-suid and adds test_user. Needs root. Also exports TARVEX_SIM_HOST_NETNS, the inode of the network namespace
// the program started in, which the stand-in tools refuse to act in.
int run_isolated(const std::function<int()>& body);

// True in the process that run_isolated set up (checked before anything is wiped).
bool isolated();

// Where tests/sim (the stand-ins, net.sh) is reached from. Inside the isolation it is a
// read-only bind mount under /run, so a checkout below /tmp or /run stays visible under
// the private tmpfs mounts.
std::string sim_source();

} // namespace tarvex::sim
