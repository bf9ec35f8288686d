#pragma once
// Probes without root: they read /sys/class/net/tarvex0 and start no process.
#include <cstdint>
#include <optional>
#include <string>

namespace tarvex::vpn::linux_tunnel {

struct Transfer {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

// Whether the interface exists and is administratively up (IFF_UP in its flags).
bool check_tunnel_alive(const std::string& sys_class_net = "/sys/class/net");
// Its byte counters, or nothing without the interface.
std::optional<Transfer> tunnel_transfer(const std::string& sys_class_net = "/sys/class/net");

} // namespace tarvex::vpn::linux_tunnel
