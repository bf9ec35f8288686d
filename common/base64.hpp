#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding required and canonical, no white space).
// Decoding errors carry the usual decoder texts: "Invalid symbol {byte}, offset {offset}.",
// "Invalid input length: {length}", "Invalid last symbol {byte}, offset {offset}." and
// "Invalid padding".
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace tarvex {

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

} // namespace tarvex
