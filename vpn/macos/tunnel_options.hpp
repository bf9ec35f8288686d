#pragma once
// What the tunnel code takes from its caller. The application uses the defaults and the
// build's helper directory; tests shorten the activation limit.
#include <chrono>
#include <string>

namespace tarvex::vpn::macos {

struct TunnelOptions {
    std::chrono::milliseconds activation_limit{30000};
    std::string helper_dir; // root-owned directory of the installed teardown scripts
};

} // namespace tarvex::vpn::macos
