#pragma once
// The tunnel's resolvers, in the first way the system offers: systemd-resolved over
// D-Bus (busctl calls: per-link DNS, the routing domain "~.", default route), else
// resolvconf, else /etc/resolv.conf itself (the original saved in the state directory and
// restored exactly).
#include "common/result.hpp"
#include "vpn/linux/helper/state.hpp"

#include <string>
#include <vector>

namespace tarvex::vpn::linux_tunnel {

// Sets the resolvers and notes in the record how ("dns" and what undoing needs).
Status set_dns(const std::vector<std::string>& servers, int ifindex, Record& record);
// Undoes what the record says was done; a no-op when nothing was.
void revert_dns(const Record& record);

// The arguments of SetLinkDNS after its signature: ifindex, count, then per server the
// family, the byte count and the bytes.
std::vector<std::string> link_dns_arguments(int ifindex, const std::vector<std::string>& servers);

} // namespace tarvex::vpn::linux_tunnel
