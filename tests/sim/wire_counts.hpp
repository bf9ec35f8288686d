#pragma once
// What crossed the wire from the client namespace, counted where it arrives: on the peer's
// end of the veth, at ingress, before any filter sees it. Shared by the simulated macOS
// and the Linux tunnel tests (both build the network of net.sh). Only usable inside
// run_isolated(), after net.sh has brought the network up.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::sim {

// A resolver on the tunnel's side (an address of the peer, reached only through the
// tunnel) and IPv6 hosts around any tunnel: one on the link, one behind the peer.
inline const char* const tunnel_resolver = "100.64.0.53";
inline const char* const link_ipv6_host = "fd00:18::1";
inline const char* const outside_ipv6_host = "fd00:19::1";

struct WireCounts {
    std::uint64_t endpoint = 0;   // UDP to a WireGuard endpoint (host and port)
    std::uint64_t dns = 0;        // to port 53, UDP or TCP, either family
    std::uint64_t ipv6 = 0;       // any other IPv6, neighbour discovery included
    std::uint64_t other = 0;      // any other IPv4
    std::uint64_t arp = 0;        // address resolution on the link: no payload, not counted as a leak
    std::uint64_t tunnel_dns = 0; // queries to the tunnel's resolver that came out of the tunnel
    std::uint64_t leaked() const { return dns + ipv6 + other; }
    WireCounts& operator+=(const WireCounts& o);
};
std::string describe(const WireCounts& c);

// Gives the link IPv6 (the client gets a default route through the peer), puts the
// tunnel's resolver on the peer, and installs the counters; endpoints are "host:port".
void install_wire_counters(const std::vector<std::string>& endpoints);
WireCounts wire_counts();
void reset_wire_counts();

// One round of what the applications of a machine send: DNS queries to each resolver
// (UDP and TCP), TCP, UDP and ICMP to hosts on the link and behind it, the same in IPv6.
// Sent from the calling thread's network namespace; nothing waits for an answer.
void send_application_traffic(const std::vector<std::string>& resolvers);

// Sends that traffic every 100 ms from its own thread (in the creator's network namespace)
// until destroyed; resolvers() is asked each round, as a stub resolver rereads its settings.
struct TrafficGenerator {
    explicit TrafficGenerator(std::function<std::vector<std::string>()> resolvers);
    ~TrafficGenerator();
    TrafficGenerator(const TrafficGenerator&) = delete;
    TrafficGenerator& operator=(const TrafficGenerator&) = delete;
    int rounds() const { return done_rounds.load(); }

    std::atomic<bool> stop{false};
    std::atomic<int> done_rounds{0};
    std::thread worker;
};

} // namespace tarvex::sim
