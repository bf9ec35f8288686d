/*
 * Reads a WireGuard configuration text into WgConfig and turns a base64 key into hex. Each trimmed
 * line holding '=' is split there, field_for picks the matching field, and the required fields are
 * checked only after every line is read.
 */
#include "vpn/wg_config.hpp"

#include "common/base64.hpp"
#include "common/text.hpp"
#include "vpn/config_lines.hpp"

namespace tarvex::vpn {

namespace {

// Keys match exactly and case-sensitively; an unknown key gives null, so its line is dropped.
std::string* field_for(WgConfig& config, std::string_view key)
{
    if (key == "PrivateKey")
        return &config.private_key;
    if (key == "Address")
        return &config.address;
    if (key == "DNS")
        return &config.dns;
    if (key == "PublicKey")
        return &config.public_key;
    if (key == "Endpoint")
        return &config.endpoint;
    return nullptr;
}

} // namespace

Result<WgConfig> parse_wg_config(std::string_view text)
{
    WgConfig config;
    for (std::string_view raw : config_lines(text)) {
        std::string_view line = trim_whitespace(raw);
        // Splitting at the first '=' keeps base64 padding in the value: "PublicKey = ab=" gives
        // key "PublicKey", value "ab=".
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string* field = field_for(config, trim_whitespace(line.substr(0, eq)));
        if (field)
            *field = std::string(trim_whitespace(line.substr(eq + 1)));
    }
    // Address and DNS may stay empty.
    if (config.private_key.empty() || config.public_key.empty() || config.endpoint.empty())
        return fail("Invalid WireGuard config: missing required fields");
    return config;
}

Result<std::string> wg_key_to_hex(std::string_view key)
{
    auto bytes = base64_decode(key);
    if (!bytes)
        return fail("Invalid base64 key: " + bytes.error());
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes->size() * 2);
    for (unsigned char b : *bytes) {
        // High nibble first, so byte 0xA7 becomes "a7".
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0F]);
    }
    return hex;
}

} // namespace tarvex::vpn
