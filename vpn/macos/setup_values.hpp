#pragma once
// From a parsed configuration to the values the setup script is filled with.
#include "common/result.hpp"
#include "vpn/macos/scripts.hpp"
#include "vpn/wg_config.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::vpn::macos {

// The text before the first ":" (all of it when there is none).
std::string_view endpoint_host(std::string_view endpoint);
// The text after the last ":"; "51820", WireGuard's usual port, when there is none.
std::string_view endpoint_port(std::string_view endpoint);
// The text before the first "/": of a list of addresses only the first is kept.
std::string_view first_address(std::string_view address);
// Split at ",", each piece trimmed, joined with single spaces.
std::string resolver_list(std::string_view dns);

// A host name to one of its IPv4 addresses, or nothing when it does not resolve.
using Resolver = std::function<std::optional<std::string>(const std::string& name)>;
// The system's resolver (getaddrinfo), IPv4 only.
std::optional<std::string> resolve_ipv4(const std::string& name);

// The endpoint the daemon, the host route and the kill switch are given.
struct CheckedEndpoint {
    std::string endpoint; // address:port, an IPv6 address in brackets
    std::string host;     // the address alone
    std::string port;
};

// "host:port" where host is an IPv4 address, an IPv6 address in brackets, or a name that
// resolves (to the IPv4 address it resolves to), and port a number from 1 to 65535.
// Anything else fails with a text that names the endpoint.
Result<CheckedEndpoint> check_endpoint(std::string_view endpoint, const Resolver& resolve);

// Checks the endpoint (check_endpoint), converts both keys (private first) and checks
// the address and the resolvers against the characters the script allows. The first
// failure is returned.
Result<SetupValues> make_setup_values(const WgConfig& config, bool kill_switch, std::string daemon,
    const Resolver& resolve = resolve_ipv4);

} // namespace tarvex::vpn::macos
