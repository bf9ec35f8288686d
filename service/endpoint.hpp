#pragma once
// Where the service lives. The application fills it from the build constants; tests
// point it at a loopback service with its own CA file.
#include <string>

namespace tarvex::service {

struct Endpoint {
    std::string origin;  // "https://host[:port]", no path, no trailing slash
    std::string ca_file; // empty: the system trust store
};

} // namespace tarvex::service
