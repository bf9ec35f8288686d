#pragma once
// The three generated bash texts: the setup script (with its placeholders), the full
// teardown and the route cleanup. All three keep the user's packet filter and resolvers
// as they were found: setup records them once in the state directory, the teardowns put
// them back.
#include <string>
#include <string_view>

namespace tarvex::vpn::macos {

// The filled-in values of the setup script. Only daemon is quoted on the way in (it is
// written between single quotes, so any character stays data); the others must pass
// placeholder_allowed first.
struct SetupValues {
    bool kill_switch = false;
    std::string daemon;      // path of the daemon executable
    std::string private_key; // hex
    std::string public_key;  // hex
    std::string endpoint;    // host:port
    std::string endpoint_host;
    std::string endpoint_port; // admitted through the kill switch
    std::string address;       // the tunnel address, no prefix length
    std::string dns;           // resolvers separated by single spaces
    std::string launch_id;     // names this run in the log (letters and digits)
};

std::string setup_script(const SetupValues& values);
std::string full_teardown_script();
std::string route_cleanup_script();

// ASCII letters, digits, "." and ":" (and " " when allow_space): what the endpoint,
// its host, the address and the resolvers may hold.
bool placeholder_allowed(std::string_view value, bool allow_space);

} // namespace tarvex::vpn::macos
