#pragma once
// The macOS back end takes the platform-neutral options as they are.
#include "vpn/tunnel_options.hpp"

namespace tarvex::vpn::macos {

using TunnelOptions = vpn::TunnelOptions;

} // namespace tarvex::vpn::macos
