#pragma once
// Probes without root rights; they never fail, they answer false or nothing.
#include <cstdint>
#include <optional>

namespace tarvex::vpn::macos {

struct WgTransfer {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

bool check_tunnel_alive();
std::optional<WgTransfer> get_wg_transfer();

} // namespace tarvex::vpn::macos
