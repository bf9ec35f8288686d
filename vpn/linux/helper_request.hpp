#pragma once
// The one request the root helper reads from its standard input, and its strict grammar.
// Both sides use this: the application formats, the helper parses and rejects anything
// that is not exactly this.
//
//   verb=up|down|recover|status
//   interface=tarvex0
//   private_key=<base64 of 32 bytes>          (up only; so are the lines below)
//   public_key=<base64 of 32 bytes>
//   endpoint=<IPv4>:<port> | [<IPv6>]:<port> | <host name>:<port>
//   address=<IP>/<prefix>                     (1 to 8 lines)
//   allowed_ip=<IP>/<prefix>                  (1 to 8 lines)
//   dns=<IP>                                  (0 to 8 lines)
//   kill_switch=yes|no
//
// Every line ends in "\n"; no other control character, no space, no unknown or repeated
// key; at most max_request_bytes in all.
#include "common/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::vpn::linux_tunnel {

inline constexpr char interface_name[] = "tarvex0";
inline constexpr std::size_t max_request_bytes = 4096;

enum class Verb { up, down, recover, status };

struct HelperRequest {
    Verb verb = Verb::status;
    std::string private_key;
    std::string public_key;
    std::string endpoint;
    std::vector<std::string> addresses;
    std::vector<std::string> allowed_ips;
    std::vector<std::string> dns;
    bool kill_switch = false;
};

// A request of a verb that takes nothing else (down, recover, status).
inline HelperRequest verb_only(Verb verb)
{
    HelperRequest r;
    r.verb = verb;
    return r;
}

std::string format_request(const HelperRequest& request);
Result<HelperRequest> parse_request(std::string_view text);

// The pieces of the grammar, also used by the application before it asks for root.
bool is_wg_key(std::string_view text);
bool is_ip(std::string_view text);        // an IPv4 or IPv6 literal, no prefix
bool is_ip_prefix(std::string_view text); // a literal, "/" and a prefix length that fits it
bool is_ipv6(std::string_view text);

struct EndpointParts {
    std::string host; // without brackets
    int port = 0;
};
// "<IPv4>:<port>", "[<IPv6>]:<port>" or "<host name>:<port>", port 1 to 65535.
Result<EndpointParts> parse_endpoint(std::string_view text);

} // namespace tarvex::vpn::linux_tunnel
