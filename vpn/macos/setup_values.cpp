/*
 * Turns a parsed configuration into SetupValues. make_setup_values keeps the first address, joins
 * the resolvers with spaces, converts both keys to hex and runs check_endpoint. It then checks the
 * address and resolvers character by character, returning the first failure. check_endpoint
 * accepts IPv4, bracketed IPv6 or a host name, and turns a name into an address through the
 * Resolver it is handed, resolve_ipv4 unless the caller passes another.
 */
#include "vpn/macos/setup_values.hpp"

#include "common/text.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

std::optional<std::string> resolve_ipv4(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Limits the answers to IPv4 datagram entries; only the first is read, so when a name has
    // several addresses, getaddrinfo's order picks one.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    if (!ok)
        return std::nullopt;
    return std::string(text);
}

namespace {

bool is_address(int family, const std::string& text)
{
    // inet_pton reads up to the first NUL: the rest of the text would pass unchecked.
    if (text.find('\0') != std::string::npos)
        return false;
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(family, text.c_str(), buf) == 1;
}

// Letters, digits, "-" and ".": what a DNS name may hold.
bool is_host_name(std::string_view name)
{
    // 253 is the longest a DNS name can be written. Labels are not checked, so "a..b" passes and
    // the resolver decides.
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool is_port(std::string_view port)
{
    // At most five digits, so value stays below 100000 and cannot overflow; a leading "0" refuses
    // "0" and "080". "65536" passes the loop and fails the range check.
    if (port.empty() || port.size() > 5 || port.front() == '0')
        return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

} // namespace

Result<CheckedEndpoint> check_endpoint(std::string_view endpoint, const Resolver& resolve)
{
    auto refuse = [&](std::string_view why) {
        return fail("Invalid endpoint \"" + lossy_utf8(std::string(endpoint)) + "\": " + std::string(why));
    };
    std::string host;
    std::string_view port;
    bool bracketed = false;
    // "[fe80::1]:51820" gives host "fe80::1" and port "51820"; "[::1]" with no port is refused.
    if (endpoint.starts_with('[')) {
        std::size_t close = endpoint.find(']');
        if (close == std::string_view::npos || close + 1 >= endpoint.size() || endpoint[close + 1] != ':')
            return refuse("an IPv6 address must be written in brackets and followed by \":\" and the port");
        host = endpoint.substr(1, close - 1);
        port = endpoint.substr(close + 2);
        bracketed = true;
    } else {
        std::size_t colon = endpoint.find(':');
        if (colon == std::string_view::npos)
            return refuse("it must be host:port");
        // A second colon means an unbracketed IPv6 address, such as "::1:51820", which is refused.
        if (endpoint.find(':', colon + 1) != std::string_view::npos)
            return refuse("an IPv6 address must be written in brackets, as [address]:port");
        host = endpoint.substr(0, colon);
        port = endpoint.substr(colon + 1);
    }
    if (host.empty())
        return refuse("the host is empty");
    if (!is_port(port))
        return refuse("the port must be a number from 1 to 65535");

    if (bracketed) {
        // A name in brackets is refused, not resolved.
        if (!is_address(AF_INET6, host))
            return refuse("the text in brackets is not an IPv6 address");
        // Only endpoint keeps the brackets; host holds the bare address.
        return CheckedEndpoint{"[" + host + "]:" + std::string(port), host, std::string(port)};
    }
    if (!is_address(AF_INET, host)) {
        std::optional<std::string> address;
        if (is_host_name(host))
            address = resolve(host);
        if (!address || !is_address(AF_INET, *address))
            return refuse("the host is neither an IP address nor a name that resolves");
        // From here on the resolved address stands for the name in all three fields.
        host = *address;
    }
    return CheckedEndpoint{host + ":" + std::string(port), host, std::string(port)};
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

Result<SetupValues> make_setup_values(const WgConfig& config, bool kill_switch, std::string daemon,
    const Resolver& resolve)
{
    SetupValues v;
    v.kill_switch = kill_switch;
    v.daemon = std::move(daemon);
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

    auto endpoint = check_endpoint(config.endpoint, resolve);
    if (!endpoint)
        return fail(endpoint.error());
    v.endpoint = std::move(endpoint->endpoint);
    v.endpoint_host = std::move(endpoint->host);
    v.endpoint_port = std::move(endpoint->port);

    // Checked last, after the keys and the endpoint, so those failures are reported first. DNS
    // allows spaces because resolver_list joins with them; a scoped resolver such as "fe80::1%en0"
    // fails on "%".
    for (auto [value, key, space] : {std::tuple{&v.address, "Address", false}, {&v.dns, "DNS", true}}) {
        if (auto s = check(*value, key, space); !s)
            return fail(s.error());
    }
    return v;
}

} // namespace tarvex::vpn::macos
