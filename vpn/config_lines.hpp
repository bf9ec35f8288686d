#pragma once
// Line splitting shared by the configuration readers: lines end at "\n", a "\r" right
// before it belongs to the terminator, and a final piece without "\n" is a line only
// when it is not empty.
#include <string_view>
#include <vector>

namespace tarvex::vpn {

std::vector<std::string_view> config_lines(std::string_view text);

} // namespace tarvex::vpn
