// The Linux root helper's request: the one text the root side reads from an unprivileged
// caller. Whatever parses formats back to a request that parses to the same values, and
// every value holds what the grammar promises.
#include "fuzz_check.hpp"
#include "vpn/linux/helper_request.hpp"

#include <string>

using namespace tarvex::vpn::linux_tunnel;
using tarvex::fuzz::require;

namespace {

// Compares every field that the format-then-parse round trip must keep.
bool same(const HelperRequest& a, const HelperRequest& b)
{
    return a.verb == b.verb && a.private_key == b.private_key && a.public_key == b.public_key
        && a.endpoint == b.endpoint && a.addresses == b.addresses && a.allowed_ips == b.allowed_ips && a.dns == b.dns
        && a.kill_switch == b.kill_switch;
}

bool plain(std::string_view value)
{
    // Any byte at or below space, or DEL, makes the value not plain. For example, "a b" fails. The
    // unsigned cast lets bytes from 0x80 upward pass.
    for (char c : value)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_request(text);
    if (!parsed) {
        // A refusal must carry a reason.
        require(!parsed.error().empty(), "refused without a text");
        return 0;
    }
    const HelperRequest& r = *parsed;
    require(text.size() <= max_request_bytes, "accepted a request above the size limit");
    // Only an up request carries keys, an endpoint and lists. Other verbs go straight to the round
    // trip.
    if (r.verb == Verb::up) {
        require(is_wg_key(r.private_key) && is_wg_key(r.public_key), "accepted a key the grammar refuses");
        auto endpoint = parse_endpoint(r.endpoint);
        require(endpoint && endpoint->port >= 1 && endpoint->port <= 65535 && plain(endpoint->host),
            "accepted an endpoint the grammar refuses", r.endpoint);
        // One to eight addresses and one to eight allowed IPs are required, with up to eight
        // resolvers, and possibly none.
        require(!r.addresses.empty() && r.addresses.size() <= 8 && !r.allowed_ips.empty() && r.allowed_ips.size() <= 8
                && r.dns.size() <= 8,
            "list lengths");
        for (const auto& a : r.addresses)
            require(is_ip_prefix(a), "address", a);
        for (const auto& a : r.allowed_ips)
            require(is_ip_prefix(a), "allowed_ip", a);
        for (const auto& d : r.dns)
            require(is_ip(d), "dns", d);
    }
    // Parsing the formatted text must give the same values, and formatting that result must give
    // the same text. So after one pass, formatting reaches a fixed point.
    const std::string formatted = format_request(r);
    auto again = parse_request(formatted);
    require(again && same(*again, r), "format then parse changes the request", formatted);
    require(format_request(*again) == formatted, "formatting is not stable", formatted);
    return 0;
}
