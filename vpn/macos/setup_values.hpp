#pragma once
// From a parsed configuration to the values the setup script is filled with.
#include "common/result.hpp"
#include "vpn/macos/scripts.hpp"
#include "vpn/wg_config.hpp"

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

// Converts both keys (private first) and checks the endpoint, its host, the address and
// the resolvers against the characters the script allows. The first failure is returned.
Result<SetupValues> make_setup_values(const WgConfig& config, bool kill_switch, std::string daemon);

} // namespace tarvex::vpn::macos
