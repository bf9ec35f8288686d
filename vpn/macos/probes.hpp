#pragma once
// Probes without root rights; they never fail, they answer false or nothing.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvex::vpn::macos {

struct WgTransfer {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

bool check_tunnel_alive();
// The daemon's socket is asked as the user first; when that gives nothing (on macOS the
// socket is root's), through the installed counters helper with "sudo -n".
std::optional<WgTransfer> get_wg_transfer(std::string_view helper_dir = TARVEX_HELPER_DIR);

} // namespace tarvex::vpn::macos
