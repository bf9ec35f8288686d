#pragma once
// Probes without root rights; they never fail, they answer false or nothing.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::vpn::macos {

struct WgTransfer {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

// "ifconfig utun99" lists the flag UP.
asio::awaitable<bool> check_tunnel_alive();
// The daemon's counters: its control socket read in this process as the user; when that
// gives nothing (on macOS the socket is root's), the installed counters helper through
// "sudo -n".
asio::awaitable<std::optional<WgTransfer>> get_wg_transfer(std::string helper_dir = TARVEX_HELPER_DIR);
// The counters from any daemon socket, read in this process.
std::optional<WgTransfer> read_daemon_counters(const char* socket_path);

// The interface's flags through ioctl(SIOCGIFFLAGS): the probe of the health check and of
// the start-up, which starts no process. The simulation shows it answers as
// check_tunnel_alive does.
bool interface_up_by_system_call();
// The counters through the perl program (transfer_program), kept to show in the
// simulation that it answers as the in-process read does.
std::optional<WgTransfer> get_wg_transfer_by_process();

} // namespace tarvex::vpn::macos
