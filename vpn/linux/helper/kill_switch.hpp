#pragma once
// The kill switch: one nftables table of ours, loaded in one transaction and deleted
// whole. Nobody else's tables or chains are touched.
#include <string>

namespace tarvex::vpn::linux_tunnel {

inline constexpr char kill_switch_table[] = "tarvexvpn";

// The ruleset for "nft -f -": loopback, the tunnel interface, the endpoint's UDP flow and
// DHCP pass; everything else in and out is dropped. endpoint_ip is an IP literal.
std::string kill_switch_rules(const std::string& endpoint_ip, int endpoint_port);

} // namespace tarvex::vpn::linux_tunnel
