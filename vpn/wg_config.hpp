#pragma once
// The five values the tunnel takes from a WireGuard configuration text, and the key
// form the daemon's control socket expects.
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace tarvex::vpn {

struct WgConfig {
    std::string private_key;
    std::string address;
    std::string dns;
    std::string public_key;
    std::string endpoint;
};

// Sections are not tracked and unknown keys are ignored; the last occurrence of a key wins.
// Fails with "Invalid WireGuard config: missing required fields" when the private key,
// public key or endpoint is empty.
Result<WgConfig> parse_wg_config(std::string_view config);

// Standard base64 to lowercase hex. The decoded length is not checked.
Result<std::string> wg_key_to_hex(std::string_view key);

} // namespace tarvex::vpn
