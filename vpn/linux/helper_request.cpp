/*
 * Builds and checks the line-based request that the application sends to the root helper.
 * format_request writes the keys in a fixed order and writes only the verb and interface for verbs
 * other than up. parse_request reads one line at a time and needs the verb first. It takes each
 * single key at most once and each list up to eight times, then checks that an up request is
 * complete. The value checks (keys, IP literals, prefixes, endpoints) are public, so the
 * application can run them itself before asking for root. Parsing stops at the first bad line with
 * a text that names the key.
 */
#include "vpn/linux/helper_request.hpp"

#include "common/base64.hpp"

#include <arpa/inet.h>
#include <charconv>
#include <optional>

namespace tarvex::vpn::linux_tunnel {

namespace {

// Cap on each list key (address, allowed_ip, dns), so a ninth line of one key fails.
constexpr std::size_t max_list = 8;

// The empty fallback is reached only for a value outside the four enumerators.
std::string_view verb_name(Verb v)
{
    switch (v) {
    case Verb::up: return "up";
    case Verb::down: return "down";
    case Verb::recover: return "recover";
    case Verb::status: return "status";
    }
    return "";
}

// Scans the four verbs through verb_name, so each name is spelled in one place. An empty or
// unknown value gives nothing.
std::optional<Verb> verb_of(std::string_view name)
{
    for (Verb v : {Verb::up, Verb::down, Verb::recover, Verb::status})
        if (verb_name(v) == name)
            return v;
    return std::nullopt;
}

// Checks only the character set, the total length and the first character. "vpn.example.org"
// passes, while "-x" and "a b" fail.
bool is_host_name(std::string_view text)
{
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.front() == '-')
        return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// Unsigned decimal without leading zeros, so "0" passes and "08" fails. Five characters cover
// 65535 and keep from_chars well inside int.
std::optional<int> number(std::string_view text, int low, int high)
{
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    int value = 0;
    // The whole text must be consumed, so "12x" fails even though from_chars reads 12.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Visible ASCII only: no space, no control character, nothing beyond 0x7e.
bool is_plain(std::string_view text)
{
    // Rejecting space and every control character also rejects "key = value" and lines ending in
    // "\r".
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    return true;
}

// The count is checked before the value, so a ninth line fails as "too many" even if it is valid.
// prefix chooses between an address with "/n" and a bare address.
Status add_to_list(std::vector<std::string>& list, std::string_view key, std::string_view value, bool prefix)
{
    if (list.size() == max_list)
        return fail("too many " + std::string(key) + " lines");
    if (prefix ? !is_ip_prefix(value) : !is_ip(value))
        return fail("invalid " + std::string(key) + ": not an IP " + (prefix ? "prefix" : "address"));
    list.emplace_back(value);
    return {};
}

} // namespace

// 32 bytes are 44 base64 characters with one "=" of padding; the decoded length must also be
// exactly 32.
bool is_wg_key(std::string_view text)
{
    if (text.size() != 44)
        return false;
    auto bytes = base64_decode(text);
    return bytes && bytes->size() == 32;
}

// 45 characters is the longest IPv6 text, including one with an embedded IPv4 part. The copy gives
// inet_pton the NUL-terminated string it needs.
bool is_ipv6(std::string_view text)
{
    if (text.size() > 45)
        return false;
    std::string copy(text);
    unsigned char buf[16];
    return inet_pton(AF_INET6, copy.c_str(), buf) == 1;
}

// One 16-byte buffer fits either family. IPv4 is tried first.
bool is_ip(std::string_view text)
{
    if (text.size() > 45)
        return false;
    std::string copy(text);
    unsigned char buf[16];
    return inet_pton(AF_INET, copy.c_str(), buf) == 1 || inet_pton(AF_INET6, copy.c_str(), buf) == 1;
}

bool is_ip_prefix(std::string_view text)
{
    auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return false;
    auto ip = text.substr(0, slash);
    if (!is_ip(ip))
        return false;
    return number(text.substr(slash + 1), 0, is_ipv6(ip) ? 128 : 32).has_value();
}

// The last colon separates the port, so "[fd00::1]:51820" leaves the host "[fd00::1]" before its
// brackets are removed.
Result<EndpointParts> parse_endpoint(std::string_view text)
{
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return fail("invalid endpoint: no port");
    auto port = number(text.substr(colon + 1), 1, 65535);
    if (!port)
        return fail("invalid endpoint: bad port");
    auto host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!is_ipv6(host))
            return fail("invalid endpoint: bad IPv6 address");
        return EndpointParts{std::string(host), *port};
    }
    // An unbracketed IPv6 endpoint such as "fd00::1:51820" lands here with the host "fd00::1".
    if (host.find(':') != std::string_view::npos)
        return fail("invalid endpoint: IPv6 addresses go in brackets");
    if (!is_ip(host) && !is_host_name(host))
        return fail("invalid endpoint: bad host");
    return EndpointParts{std::string(host), *port};
}

// The interface always comes from interface_name, not from the request. A down request formats as
// "verb=down\ninterface=tarvex0\n". Values are written unchecked, and parse_request is what
// rejects them.
std::string format_request(const HelperRequest& r)
{
    std::string text = "verb=" + std::string(verb_name(r.verb)) + "\ninterface=" + interface_name + "\n";
    if (r.verb != Verb::up)
        return text;
    text += "private_key=" + r.private_key + "\npublic_key=" + r.public_key + "\nendpoint=" + r.endpoint + "\n";
    for (const auto& a : r.addresses)
        text += "address=" + a + "\n";
    for (const auto& a : r.allowed_ips)
        text += "allowed_ip=" + a + "\n";
    for (const auto& d : r.dns)
        text += "dns=" + d + "\n";
    text += std::string("kill_switch=") + (r.kill_switch ? "yes" : "no") + "\n";
    return text;
}

Result<HelperRequest> parse_request(std::string_view text)
{
    if (text.size() > max_request_bytes)
        return fail("request too long");
    // A text that ends in "\n" makes every find at the top of the loop succeed, so
    // remove_prefix(end + 1) stays in range.
    if (text.empty() || text.back() != '\n')
        return fail("request must end with a line feed");
    HelperRequest r;
    bool seen_verb = false, seen_interface = false, seen_private = false, seen_public = false,
         seen_endpoint = false, seen_kill = false;
    // Marks a single key as seen; a second occurrence fails with its name.
    auto once = [](bool& seen, std::string_view key) -> Status {
        if (seen)
            return fail("repeated key: " + std::string(key));
        seen = true;
        return {};
    };
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // An empty line passes this check but has no "=", so it fails as malformed.
        if (!is_plain(line))
            return fail("invalid character in request");
        auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail("malformed line in request");
        auto key = line.substr(0, eq);
        auto value = line.substr(eq + 1);
        // seen_verb is set only by a verb line, so the verb must be the first line.
        if (!seen_verb && key != "verb")
            return fail("request must start with the verb");
        Status step;
        if (key == "verb") {
            step = once(seen_verb, key);
            auto v = verb_of(value);
            // On a repeated verb, step already holds the repeated-key failure, and that failure is
            // returned after the branch.
            if (step && !v)
                return fail("unknown verb");
            if (v)
                r.verb = *v;
        } else if (key == "interface") {
            step = once(seen_interface, key);
            if (step && value != interface_name)
                return fail("invalid interface: only " + std::string(interface_name) + " is managed");
        } else if (r.verb != Verb::up) {
            return fail("unexpected key for this verb: " + std::string(key));
        } else if (key == "private_key" || key == "public_key") {
            step = once(key == "private_key" ? seen_private : seen_public, key);
            if (step && !is_wg_key(value))
                return fail("invalid " + std::string(key) + ": not a base64 key of 32 bytes");
            (key == "private_key" ? r.private_key : r.public_key) = value;
        } else if (key == "endpoint") {
            step = once(seen_endpoint, key);
            if (step) {
                // The endpoint is only checked; the original text is stored unchanged.
                if (auto parts = parse_endpoint(value); !parts)
                    return fail(parts.error());
            }
            r.endpoint = value;
        } else if (key == "address") {
            step = add_to_list(r.addresses, key, value, true);
        } else if (key == "allowed_ip") {
            step = add_to_list(r.allowed_ips, key, value, true);
        } else if (key == "dns") {
            step = add_to_list(r.dns, key, value, false);
        } else if (key == "kill_switch") {
            step = once(seen_kill, key);
            if (step && value != "yes" && value != "no")
                return fail("invalid kill_switch: yes or no");
            r.kill_switch = value == "yes";
        } else {
            return fail("unknown key: " + std::string(key));
        }
        // Failures from once and add_to_list end the parse here, even though some branches
        // assigned a value first.
        if (!step)
            return fail(step.error());
    }
    // Every verb needs the interface line.
    if (!seen_interface)
        return fail("missing interface");
    // dns may be absent, but an up request needs both keys, the endpoint, the kill switch and at
    // least one address and allowed_ip.
    if (r.verb == Verb::up && (!seen_private || !seen_public || !seen_endpoint || !seen_kill || r.addresses.empty() || r.allowed_ips.empty()))
        return fail("incomplete up request");
    return r;
}

} // namespace tarvex::vpn::linux_tunnel
