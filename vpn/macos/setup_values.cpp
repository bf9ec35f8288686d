#include "vpn/macos/setup_values.hpp"

#include "common/text.hpp"

#include <tuple>

namespace tarvex::vpn::macos {

std::string_view endpoint_host(std::string_view endpoint)
{
    return endpoint.substr(0, endpoint.find(':'));
}

std::string_view endpoint_port(std::string_view endpoint)
{
    std::size_t colon = endpoint.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == endpoint.size())
        return "51820";
    return endpoint.substr(colon + 1);
}

std::string_view first_address(std::string_view address)
{
    return address.substr(0, address.find('/'));
}

std::string resolver_list(std::string_view dns)
{
    if (dns.empty())
        return {};
    std::string out;
    while (true) {
        std::size_t comma = dns.find(',');
        std::string_view piece = trim_whitespace(dns.substr(0, comma));
        out.append(piece);
        if (comma == std::string_view::npos)
            break;
        out.push_back(' ');
        dns.remove_prefix(comma + 1);
    }
    return out;
}

namespace {

Status check(std::string_view value, std::string_view key, bool allow_space)
{
    if (placeholder_allowed(value, allow_space))
        return {};
    std::string allowed = allow_space ? "ASCII letters, digits, \".\", \":\" and spaces"
                                      : "ASCII letters, digits, \".\" and \":\"";
    return fail("Invalid WireGuard config: " + std::string(key) + " may contain only " + allowed);
}

} // namespace

Result<SetupValues> make_setup_values(const WgConfig& config, bool kill_switch, std::string daemon)
{
    SetupValues v;
    v.kill_switch = kill_switch;
    v.daemon = std::move(daemon);
    v.endpoint = config.endpoint;
    v.endpoint_host = endpoint_host(config.endpoint);
    v.endpoint_port = endpoint_port(config.endpoint);
    v.address = first_address(config.address);
    v.dns = resolver_list(config.dns);

    auto private_hex = wg_key_to_hex(config.private_key);
    if (!private_hex)
        return fail(private_hex.error());
    auto public_hex = wg_key_to_hex(config.public_key);
    if (!public_hex)
        return fail(public_hex.error());
    v.private_key = std::move(*private_hex);
    v.public_key = std::move(*public_hex);

    for (auto [value, key, space] : {std::tuple{&v.endpoint, "Endpoint", false}, {&v.endpoint_host, "Endpoint", false},
             {&v.address, "Address", false}, {&v.dns, "DNS", true}}) {
        if (auto s = check(*value, key, space); !s)
            return fail(s.error());
    }
    return v;
}

} // namespace tarvex::vpn::macos
