#pragma once
// Fixed file names of the tunnel. The root-owned state directory and its files are named
// inside the script texts themselves; the client only looks whether records are there.
namespace tarvex::vpn::macos {

// Names an earlier version used for the configuration and the launch file; start-up
// removes them when no tunnel is up.
inline constexpr char old_config_file[] = "/tmp/tarvexvpn-wg0.conf";
inline constexpr char old_launch_file[] = "/tmp/tarvexvpn-b64.txt";
// Each activation keeps the configuration and the launch file (both carry the private
// key) in a fresh directory only the user can open, named from this template by mkdtemp.
inline constexpr char private_dir_template[] = "/tmp/tarvexvpn-XXXXXX";
inline constexpr char config_name[] = "wg0.conf";
inline constexpr char launch_name[] = "setup.b64";
inline constexpr char setup_log[] = "/var/run/tarvexvpn/setup.log";
inline constexpr char sudoers_file[] = "/etc/sudoers.d/tarvexvpn";
inline constexpr char interface_name[] = "utun99";
// What a setup leaves for its teardown: while one is there, a teardown has work to do.
inline constexpr const char* setup_records[] = {"/var/run/tarvexvpn/setup.pid", "/var/run/tarvexvpn/bt.pid",
    "/var/run/tarvexvpn/dns-before.txt", "/var/run/tarvexvpn/pf-ours.txt", "/var/run/tarvexvpn/gw.txt"};

} // namespace tarvex::vpn::macos
