#pragma once
// Fixed file names of the tunnel. The root-owned state directory and its files are named
// inside the script texts themselves.
namespace tarvex::vpn::macos {

inline constexpr char config_file[] = "/tmp/tarvexvpn-wg0.conf";
inline constexpr char launch_file[] = "/tmp/tarvexvpn-b64.txt";
inline constexpr char setup_log[] = "/var/run/tarvexvpn/setup.log";
inline constexpr char sudoers_file[] = "/etc/sudoers.d/tarvexvpn";
inline constexpr char interface_name[] = "utun99";

} // namespace tarvex::vpn::macos
