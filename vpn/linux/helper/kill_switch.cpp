/*
 * Builds the nftables text that the helper pipes to "nft -f -" when the kill switch is wanted. The
 * table it names matches kill_switch_table, which tunnel_down deletes whole.
 */
#include "vpn/linux/helper/kill_switch.hpp"

#include "vpn/linux/helper_request.hpp"

namespace tarvex::vpn::linux_tunnel {

std::string kill_switch_rules(const std::string& endpoint_ip, int endpoint_port)
{
    std::string family = is_ipv6(endpoint_ip) ? "ip6" : "ip";
    std::string port = std::to_string(endpoint_port);
    // The interface name is quoted so that oifname and iifname compare it as a string.
    std::string tunnel = std::string("\"") + interface_name + "\"";
    // The "add table" line makes the load succeed whether or not an old table is there;
    // "delete table" then empties it within the same transaction.
    return "add table inet tarvexvpn\n"
           "delete table inet tarvexvpn\n"
           "table inet tarvexvpn {\n"
           "    chain output {\n"
           "        type filter hook output priority 0; policy drop;\n"
           "        oif \"lo\" accept\n"
           "        oifname " + tunnel + " accept\n"
           "        " + family + " daddr " + endpoint_ip + " udp dport " + port + " accept\n"
           "        udp sport 68 udp dport 67 accept\n"
           "        udp sport 546 udp dport 547 accept\n"
           "    }\n"
           "    chain input {\n"
           "        type filter hook input priority 0; policy drop;\n"
           "        iif \"lo\" accept\n"
           "        iifname " + tunnel + " accept\n"
           "        " + family + " saddr " + endpoint_ip + " udp sport " + port + " accept\n"
           "        udp sport 67 udp dport 68 accept\n"
           "        udp sport 547 udp dport 546 accept\n"
           "    }\n"
           "}\n";
}

} // namespace tarvex::vpn::linux_tunnel
