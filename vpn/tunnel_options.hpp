#pragma once
// What the tunnel back end takes from its caller. The application uses the defaults and
// the build's helper directory; tests shorten the activation limit and point at their
// own helpers and tools.
#include <chrono>
#include <string>

namespace tarvex::vpn {

struct TunnelOptions {
    std::chrono::milliseconds activation_limit{30000};
    // Root-owned directory of the installed helpers (the build's HELPER_DIR).
    std::string helper_dir = TARVEX_HELPER_DIR;
    // The userspace WireGuard daemon; empty: the back end's own default.
    std::string daemon_path;
    // SHA-256 (hex) of the daemon the build ships; the root side installs only a copy
    // with this digest. Empty: no daemon can be installed.
    std::string daemon_sha256 = TARVEX_DAEMON_SHA256;
    // PATH of the tools the root side runs: the system's own tool directories, never the
    // PATH of whoever starts them.
    std::string root_path = TARVEX_ROOT_PATH;
};

} // namespace tarvex::vpn
