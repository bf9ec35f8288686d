#pragma once
// The default window icon, also the tray's: 32 x 32 RGBA pixels compiled in from
// icons/32x32.rgba.
#include <cstdint>
#include <span>

namespace tarvex::config {

inline constexpr int window_icon_size = 32;

std::span<const std::uint8_t> window_icon_rgba();

} // namespace tarvex::config
