#pragma once
// Puts the user's resolver choice into a WireGuard configuration text.
#include <string>
#include <string_view>

namespace tarvex::vpn {

// Provider keys: "cloudflare", "google", "adguard", "custom" (then custom_dns, trimmed).
// An unknown provider, or "custom" with a blank text or one holding a line break, returns
// the text unchanged.
// Otherwise the first line whose key starts with "DNS" gets the new value and every
// line of the result ends in "\n".
std::string rewrite_dns_in_config(std::string_view config, std::string_view provider, std::string_view custom_dns);

} // namespace tarvex::vpn
