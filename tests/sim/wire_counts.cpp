/*
 * Counts, on the peer's side of the simulated link, the packets the client namespace sends, and
 * produces the application traffic whose leaks are counted. install_wire_counters adds addresses
 * and two nftables tables through in_peer and in_client, which run commands under ip netns exec.
 * wire_counts then parses the counters out of nft's listings and reset_wire_counts zeroes them, so
 * both need the tables installed first. send_application_traffic sends from the caller's own
 * namespace, and TrafficGenerator repeats it on a worker thread until its destructor sets stop and
 * joins.
 */
#include "tests/sim/wire_counts.hpp"

#include "common/process.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvex::sim {

namespace {

using namespace std::chrono_literals;

// Runs argv inside the peer namespace, feeding input on stdin (nft -f - reads its rules from
// there), and returns stdout. A launch error or an unsuccessful exit throws, quoting the launch
// error or stderr.
std::string in_peer(const std::vector<std::string>& argv, const std::string& input = {})
{
    std::vector<std::string> full{"ip", "netns", "exec", "tarvex-peer"};
    full.insert(full.end(), argv.begin(), argv.end());
    auto r = run_process(full, input);
    if (!r || !exited_ok(*r))
        throw std::runtime_error("in the peer namespace, " + argv[0] + " failed: " + (r ? r->err : r.error()));
    return r->out;
}

// The same as in_peer for the client namespace, with no stdin and no output returned.
void in_client(const std::vector<std::string>& argv)
{
    std::vector<std::string> full{"ip", "netns", "exec", "tarvex-client"};
    full.insert(full.end(), argv.begin(), argv.end());
    auto r = run_process(full);
    if (!r || !exited_ok(*r))
        throw std::runtime_error("in the client namespace, " + argv[0] + " failed: " + (r ? r->err : r.error()));
}

std::uint64_t packets_of(const std::string& listing, const std::string& name)
{
    std::smatch m;
    // The pattern expects "counter dns {" followed by whitespace and "packets 3 ...", and the
    // capture then yields 3. A counter missing from the listing throws with the whole listing in
    // the message.
    if (!std::regex_search(listing, m, std::regex("counter " + name + " \\{\\s*packets (\\d+)")))
        throw std::runtime_error("no counter " + name + " in: " + listing);
    return std::stoull(m[1]);
}

// An address of either family with a port.
struct Address {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family = AF_UNSPEC;
};

Address address_of(const std::string& host, int port)
{
    Address a;
    // Any colon marks an IPv6 literal such as "fd00:18::1"; every other host is parsed as IPv4.
    if (host.find(':') != std::string::npos) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&a.storage);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, host.c_str(), &six->sin6_addr);
        a.size = sizeof *six;
        a.family = AF_INET6;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&a.storage);
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &four->sin_addr);
        a.size = sizeof *four;
        a.family = AF_INET;
    }
    return a;
}

void send_udp(const std::string& host, int port, const std::string& payload)
{
    auto a = address_of(host, port);
    // If no socket can be created the packet is skipped without a word, and the sendto result is
    // not read.
    int fd = ::socket(a.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a.storage), a.size);
    ::close(fd);
}

// Starts a TCP connection and gives its first packet a moment to leave.
void start_tcp(const std::string& host, int port)
{
    auto a = address_of(host, port);
    int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // A non-blocking connect normally reports EINPROGRESS. Waiting up to 20 ms for writability
    // lets the SYN go out before close, and the wait ends early once the handshake finishes or is
    // refused. Any other outcome closes at once.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a.storage), a.size) != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    ::close(fd);
}

void send_echo_request(const std::string& host)
{
    auto a = address_of(host, 0);
    bool six = a.family == AF_INET6;
    int fd = ::socket(a.family, SOCK_RAW | SOCK_CLOEXEC, six ? IPPROTO_ICMPV6 : IPPROTO_ICMP);
    if (fd < 0)
        return;
    // The layout is the type in byte 0, then code, checksum in bytes 2 and 3, identifier and
    // sequence, and a payload, all left at zero.
    unsigned char packet[16] = {};
    packet[0] = six ? static_cast<unsigned char>(ICMP6_ECHO_REQUEST) : static_cast<unsigned char>(ICMP_ECHO);
    if (!six) {
        // The kernel fills the ICMPv6 checksum; ICMP's is ours.
        std::uint32_t sum = 0;
        // The internet checksum sums 16-bit big-endian words, folds the carries back in and
        // inverts the result. With only the type byte set to 8, the sum is 0x0800 and the checksum
        // is 0xF7FF.
        for (std::size_t i = 0; i < sizeof packet; i += 2)
            sum += static_cast<std::uint32_t>(packet[i] << 8 | packet[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        std::uint16_t check = htons(static_cast<std::uint16_t>(~sum));
        std::memcpy(packet + 2, &check, 2);
    }
    ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&a.storage), a.size);
    ::close(fd);
}

// A standard query for the A record of "leak-check.example".
std::string dns_query()
{
    // The lengths are passed explicitly because the literals contain zero bytes, where a plain
    // C-string constructor would stop.
    std::string q("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    q += std::string("\x0aleak-check\x07example\x00", 20);
    q += std::string("\x00\x01\x00\x01", 4);
    return q;
}

} // namespace

// Adds each field, including arp and tunnel_dns, and returns *this so sums can be chained.
WireCounts& WireCounts::operator+=(const WireCounts& o)
{
    endpoint += o.endpoint;
    dns += o.dns;
    ipv6 += o.ipv6;
    other += o.other;
    arp += o.arp;
    tunnel_dns += o.tunnel_dns;
    return *this;
}

std::string describe(const WireCounts& c)
{
    // Lists every field in a fixed order, with arp shown under the label ARP.
    return "endpoint " + std::to_string(c.endpoint) + ", dns " + std::to_string(c.dns) + ", ipv6 " +
        std::to_string(c.ipv6) + ", other " + std::to_string(c.other) + ", ARP " + std::to_string(c.arp) +
        ", through the tunnel to its resolver " + std::to_string(c.tunnel_dns);
}

void install_wire_counters(const std::vector<std::string>& endpoints)
{
    // nodad skips duplicate address detection, so the link addresses work at once.
    // outside_ipv6_host sits on the peer's loopback and is reachable from the client only through
    // the default route added below.
    in_peer({"ip", "-6", "address", "add", std::string(link_ipv6_host) + "/64", "dev", "eth0", "nodad"});
    in_peer({"ip", "-6", "address", "add", std::string(outside_ipv6_host) + "/128", "dev", "lo"});
    in_peer({"ip", "address", "add", std::string(tunnel_resolver) + "/32", "dev", "lo"});
    in_client({"ip", "-6", "address", "add", "fd00:18::2/64", "dev", "en0", "nodad"});
    in_client({"ip", "-6", "route", "add", "default", "via", link_ipv6_host});

    std::string endpoint_rules;
    for (const auto& e : endpoints) {
        auto colon = e.rfind(':');
        endpoint_rules += "        ip daddr " + e.substr(0, colon) + " udp dport " + e.substr(colon + 1) +
            " counter name endpoint accept\n";
    }
    // Every rule accepts, so the first match picks the counter: ARP first, then the endpoints,
    // then port 53, then remaining IPv6, then everything else. DNS over IPv6 therefore counts as
    // dns, not ipv6. The netdev ingress hook at priority -500 sees frames on eth0 before the
    // peer's other filters. The inet table counts only queries that arrive on wg0 for the tunnel's
    // resolver.
    in_peer({"nft", "-f", "-"},
        "table netdev wire {\n"
        "    counter endpoint {}\n    counter dns {}\n    counter ipv6 {}\n    counter other {}\n    counter neighbour {}\n"
        "    chain ingress {\n"
        "        type filter hook ingress device \"eth0\" priority -500; policy accept;\n"
        "        ether type arp counter name neighbour accept\n" +
            endpoint_rules +
            "        udp dport 53 counter name dns accept\n"
            "        tcp dport 53 counter name dns accept\n"
            "        ether type ip6 counter name ipv6 accept\n"
            "        counter name other accept\n"
            "    }\n"
            "}\n"
            "table inet wire_tunnel {\n"
            "    counter tunnel_dns {}\n"
            "    chain input {\n"
            "        type filter hook input priority -10; policy accept;\n"
            "        iifname \"wg0\" ip daddr " + tunnel_resolver + " udp dport 53 counter name tunnel_dns accept\n"
            "        iifname \"wg0\" ip daddr " + tunnel_resolver + " tcp dport 53 counter name tunnel_dns accept\n"
            "    }\n"
            "}\n");
}

WireCounts wire_counts()
{
    // The counters live in two tables of different families, so each table is listed separately.
    // The neighbour counter fills the arp field.
    std::string wire = in_peer({"nft", "list", "counters", "table", "netdev", "wire"});
    std::string tunnel = in_peer({"nft", "list", "counters", "table", "inet", "wire_tunnel"});
    WireCounts c;
    c.endpoint = packets_of(wire, "endpoint");
    c.dns = packets_of(wire, "dns");
    c.ipv6 = packets_of(wire, "ipv6");
    c.other = packets_of(wire, "other");
    c.arp = packets_of(wire, "neighbour");
    c.tunnel_dns = packets_of(tunnel, "tunnel_dns");
    return c;
}

void reset_wire_counts()
{
    // Zeroing both tables lets a test count only what the next stretch of traffic produces.
    in_peer({"nft", "reset", "counters", "table", "netdev", "wire"});
    in_peer({"nft", "reset", "counters", "table", "inet", "wire_tunnel"});
}

void send_application_traffic(const std::vector<std::string>& resolvers)
{
    // The query is built once, on the first call. Static initialization is thread-safe, so the
    // generator thread and direct callers share it.
    static const std::string query = dns_query();
    for (const auto& r : resolvers) {
        send_udp(r, 53, query);
        start_tcp(r, 53);
    }
    // Two IPv4 and two IPv6 destinations each get TCP to 443, UDP to port 9 and an ICMP echo. The
    // IPv6 ones reach the peer only through the client's default route.
    for (const char* host : {"198.19.0.1", "198.18.0.1", link_ipv6_host, outside_ipv6_host}) {
        start_tcp(host, 443);
        send_udp(host, 9, "application data");
        send_echo_request(host);
    }
}

TrafficGenerator::TrafficGenerator(std::function<std::vector<std::string>()> resolvers)
{
    // The lambda captures this, so the object must outlive the thread; the destructor ensures that
    // by joining. resolvers() is called every round, and done_rounds counts only finished rounds.
    worker = std::thread([this, resolvers = std::move(resolvers)] {
        while (!stop) {
            send_application_traffic(resolvers());
            ++done_rounds;
            std::this_thread::sleep_for(100ms);
        }
    });
}

TrafficGenerator::~TrafficGenerator()
{
    // stop is checked once per round, so the join can wait for a round in progress plus the 100 ms
    // sleep.
    stop = true;
    worker.join();
}

} // namespace tarvex::sim
