#pragma once
// Where the service lives. The application fills it from the build constants; tests
// point it at a loopback service with its own CA file and shorter bounds.
#include <chrono>
#include <string>

namespace tarvex::service {

// The client's own bound on one call. A service that accepts the connection and never
// answers would otherwise keep the command (and the page's busy state) pending forever.
struct TimeBound {
    std::chrono::milliseconds connect{15'000}; // TCP and TLS set-up
    std::chrono::milliseconds total{60'000};   // the whole call, redirects included
};

struct Endpoint {
    std::string origin;  // "https://host[:port]", no path, no trailing slash
    std::string ca_file; // empty: the system trust store
    TimeBound bound{};
};

} // namespace tarvex::service
