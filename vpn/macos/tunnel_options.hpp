#pragma once
// What the tunnel code takes from its caller. The application uses the defaults and the
// build's helper directory; tests shorten the activation limit and may name the daemon.
#include <chrono>
#include <string>

namespace tarvex::vpn::macos {

struct TunnelOptions {
    std::chrono::milliseconds activation_limit{30000};
    // Root-owned directory of the installed teardown scripts (the build's HELPER_DIR).
    std::string helper_dir = TARVEX_HELPER_DIR;
    // The daemon executable; empty: boringtun_path(), next to the running program.
    std::string daemon_path;
    // PATH written into the installed teardown scripts: the system's own tool directories,
    // never the PATH of whoever runs them through sudo.
    std::string root_path = TARVEX_ROOT_PATH;
};

} // namespace tarvex::vpn::macos
