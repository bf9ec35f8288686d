// The WireGuard configuration model: DNS rewrite, parse and key conversion.
#include "common/base64.hpp"
#include "common/text.hpp"
#include "fuzz_check.hpp"
#include "vpn/config_lines.hpp"
#include "vpn/dns_rewrite.hpp"
#include "vpn/wg_config.hpp"

#include <array>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using namespace tarvex;
using tarvex::fuzz::require;

namespace {

// quad9 is not one of the providers that check_rewrite treats as known, so choosing it exercises
// the path where the text must stay unchanged.
constexpr std::array<std::string_view, 5> providers = {"cloudflare", "google", "adguard", "custom", "quad9"};

// Writes the five fields in their two sections. parse_wg_config must read this form back to the
// same record.
std::string format_config(const vpn::WgConfig& c)
{
    return "[Interface]\nPrivateKey = " + c.private_key + "\nAddress = " + c.address + "\nDNS = " + c.dns
        + "\n\n[Peer]\nPublicKey = " + c.public_key + "\nEndpoint = " + c.endpoint + "\n";
}

bool same(const vpn::WgConfig& a, const vpn::WgConfig& b)
{
    return a.private_key == b.private_key && a.address == b.address && a.dns == b.dns && a.public_key == b.public_key
        && a.endpoint == b.endpoint;
}

// A value read from one line must already be trimmed and must hold no line feed.
bool trimmed_line_value(std::string_view v)
{
    return trim_whitespace(v) == v && v.find('\n') == std::string_view::npos;
}

void check_key(std::string_view key)
{
    auto hex = vpn::wg_key_to_hex(key);
    if (!hex) {
        require(hex.error().starts_with("Invalid base64 key: "), "key error text", hex.error());
        // A refusal is allowed only for text that strict base64 itself refuses.
        require(!base64_decode(key), "key rejected although base64 decodes it", key);
        return;
    }
    // Each byte becomes two lowercase hex digits, so the length is even.
    require(hex->size() % 2 == 0, "hex of odd length", *hex);
    std::string bytes;
    for (std::size_t i = 0; i < hex->size(); i += 2) {
        auto digit = [](char c) {
            require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "not a lowercase hex digit", std::string(1, c));
            return c <= '9' ? c - '0' : c - 'a' + 10;
        };
        // Rebuilds the bytes from digit pairs, e.g. "7f" gives 7*16+15 = 127.
        bytes.push_back(static_cast<char>(digit((*hex)[i]) * 16 + digit((*hex)[i + 1])));
    }
    // Strict base64 has one text per byte string, so the key comes back exactly.
    require(base64_encode(bytes) == key, "hex does not give the key back", key);
}

void check_parse(std::string_view text)
{
    auto parsed = vpn::parse_wg_config(text);
    if (!parsed) {
        // The only accepted refusal is the missing-fields text.
        require(parsed.error() == "Invalid WireGuard config: missing required fields", "parse error text",
            parsed.error());
        return;
    }
    const auto& c = *parsed;
    // The private key, public key and endpoint are required. The address and DNS may be empty.
    require(!c.private_key.empty() && !c.public_key.empty() && !c.endpoint.empty(), "required field empty");
    for (const std::string* v : {&c.private_key, &c.address, &c.dns, &c.public_key, &c.endpoint})
        require(trimmed_line_value(*v), "value untrimmed or multi-line", *v);
    // The parsed record, reformatted, must parse back to the same five fields.
    auto again = vpn::parse_wg_config(format_config(c));
    require(again && same(*again, c), "format then parse changes the record", text);
    // Parsed keys also go through the hex conversion check.
    check_key(c.private_key);
    check_key(c.public_key);
}

// Lines whose content differs between the two texts, which must have as many lines. A
// line may lose a "\r" that the added line feed turns into part of its terminator.
std::size_t changed_lines(std::string_view before_text, std::string_view after_text)
{
    // The rewrite must keep the line count. Each line's content is compared by index.
    const auto before = vpn::config_lines(before_text);
    const auto after = vpn::config_lines(after_text);
    require(before.size() == after.size(), "the rewrite changed the number of lines", after_text);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size(); i++)
        if (before[i] != after[i] && before[i] != std::string(after[i]) + "\r")
            changed++;
    return changed;
}

void check_rewrite(std::string_view text, std::string_view provider, std::string_view custom)
{
    const std::string out = vpn::rewrite_dns_in_config(text, provider, custom);
    // Known providers are cloudflare, google, adguard, or custom with a non-blank single-line
    // address. For example, custom with "  " is unknown.
    const bool known = provider == "cloudflare" || provider == "google" || provider == "adguard"
        || (provider == "custom" && !trim_whitespace(custom).empty()
            && trim_whitespace(custom).find_first_of("\r\n") == std::string_view::npos);
    if (!known) {
        // An unknown provider must leave the text byte for byte.
        require(out == text, "unknown provider changed the text", text);
        return;
    }
    require(out.empty() || out.back() == '\n', "rewritten text does not end in a line feed", out);
    // At most one line may change, which leaves room only for the DNS line.
    require(changed_lines(text, out) <= 1, "the rewrite changed more than one line", out);
    // Rewriting again with the same choice changes no line's content.
    require(changed_lines(out, vpn::rewrite_dns_in_config(out, provider, custom)) == 0,
        "the rewrite is not idempotent", out);

    // Only the resolvers may differ between the two parses.
    auto parsed_before = vpn::parse_wg_config(text);
    auto parsed_after = vpn::parse_wg_config(out);
    // The rewrite must never make an unparsable text parse, or the other way round.
    require(parsed_before.has_value() == parsed_after.has_value(), "the rewrite changed whether the text parses", out);
    if (parsed_before) {
        // Copying the old resolvers over means that only the other four fields are compared.
        parsed_after->dns = parsed_before->dns;
        require(same(*parsed_before, *parsed_after), "the rewrite changed a value other than DNS", out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Picks one of the five providers by index 0 to 4.
    const auto provider = providers[in.ConsumeIntegralInRange<std::size_t>(0, providers.size() - 1)];
    const std::string custom = in.ConsumeRandomLengthString(64);
    const std::string text = in.ConsumeRemainingBytesAsString();

    // The same text is fed to the parser, to the rewrite and as a key.
    check_parse(text);
    check_rewrite(text, provider, custom);
    check_key(text);
    return 0;
}
