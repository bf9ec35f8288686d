#include "vpn/linux/helper/tunnel.hpp"

#include "vpn/linux/helper/dns.hpp"
#include "vpn/linux/helper/kill_switch.hpp"
#include "vpn/linux/helper/state.hpp"
#include "vpn/linux/helper/tools.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tarvex::vpn::linux_tunnel {

namespace {

using namespace std::chrono_literals;

const std::string iface = interface_name;
const std::string mark = std::to_string(fwmark);
const std::string table = std::to_string(route_table);
constexpr char src_valid_mark[] = "/proc/sys/net/ipv4/conf/all/src_valid_mark";
constexpr char userspace_socket[] = "/run/wireguard/tarvex0.sock";
// Rule priorities, as wg-quick ends up with on a machine with only the default rules.
constexpr char suppress_pref[] = "32764";
constexpr char mark_pref[] = "32765";

bool link_exists()
{
    struct stat st{};
    return ::stat(("/sys/class/net/" + iface).c_str(), &st) == 0;
}

// A userspace daemon that was killed leaves its control socket behind. One that nobody
// answers on is stale and would only confuse the next start.
void remove_stale_socket()
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, userspace_socket, sizeof address.sun_path - 1);
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    bool refused = !answered && errno == ECONNREFUSED;
    ::close(fd);
    if (refused)
        ::unlink(userspace_socket);
}

bool ipv6_available()
{
    struct stat st{};
    return ::stat("/proc/net/if_inet6", &st) == 0;
}

// An IP literal for the endpoint's host: itself, or the first address it resolves to.
Result<std::string> endpoint_ip(const std::string& host)
{
    if (is_ip(host))
        return host;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return fail("cannot resolve the endpoint host " + host);
    char text[NI_MAXHOST] = {};
    int rc = ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    if (rc != 0)
        return fail("cannot resolve the endpoint host " + host);
    return std::string(text);
}

std::string bracketed(const std::string& ip) { return is_ipv6(ip) ? "[" + ip + "]" : ip; }

Status create_link(Record& record)
{
    if (tool_ok({"ip", "link", "add", iface, "type", "wireguard"})) {
        record["link"] = "kernel";
        return write_record(record);
    }
    // No WireGuard in this kernel: the userspace daemon makes the interface. It stays in
    // the background on its own and ends when the interface is deleted.
    record["link"] = "wireguard-go";
    if (auto s = write_record(record); !s)
        return s;
    if (auto s = run_tool({"wireguard-go", iface}); !s)
        return s;
    for (int i = 0; i < 100 && !link_exists(); ++i)
        std::this_thread::sleep_for(20ms);
    if (!link_exists())
        return fail("wireguard-go did not create " + iface);
    return {};
}

Status configure_peer(const HelperRequest& r, const std::string& ep_ip, int ep_port)
{
    std::string allowed;
    for (const auto& a : r.allowed_ips)
        allowed += (allowed.empty() ? "" : ", ") + a;
    // The private key reaches wg on its standard input only.
    std::string conf = "[Interface]\nPrivateKey = " + r.private_key + "\nFwMark = " + mark +
        "\n\n[Peer]\nPublicKey = " + r.public_key + "\nEndpoint = " + bracketed(ep_ip) + ":" +
        std::to_string(ep_port) + "\nAllowedIPs = " + allowed + "\nPersistentKeepalive = 25\n";
    return run_tool({"wg", "setconf", iface, "/dev/stdin"}, conf);
}

Status route_family(const HelperRequest& r, bool v6)
{
    std::string flag = v6 ? "-6" : "-4";
    bool tunnel_has_family = false;
    for (const auto& a : r.addresses)
        tunnel_has_family |= is_ipv6(a.substr(0, a.find('/'))) == v6;
    bool routed = false;
    for (const auto& a : r.allowed_ips) {
        if (is_ipv6(a.substr(0, a.find('/'))) != v6 || !tunnel_has_family)
            continue;
        if (auto s = run_tool({"ip", flag, "route", "add", a, "dev", iface, "table", table}); !s)
            return s;
        routed = true;
    }
    // Nothing of this family may leave outside the tunnel.
    if (!routed) {
        std::string all = v6 ? "::/0" : "0.0.0.0/0";
        if (auto s = run_tool({"ip", flag, "route", "add", "blackhole", all, "table", table}); !s)
            return s;
    }
    if (auto s = run_tool({"ip", flag, "rule", "add", "not", "fwmark", mark, "table", table, "pref", mark_pref}); !s)
        return s;
    return run_tool({"ip", flag, "rule", "add", "table", "main", "suppress_prefixlength", "0", "pref", suppress_pref});
}

Status set_routing(const HelperRequest& r, Record& record)
{
    // Replies to marked packets must pass the reverse-path filter.
    record["src_valid_mark"] = read_small_file(src_valid_mark).substr(0, 1);
    record["routing"] = "yes";
    if (auto s = write_record(record); !s)
        return s;
    if (!write_small_file(src_valid_mark, "1\n"))
        return fail("cannot set net.ipv4.conf.all.src_valid_mark");
    if (auto s = route_family(r, false); !s)
        return s;
    if (ipv6_available())
        return route_family(r, true);
    return {};
}

void remove_routing(const Record& record)
{
    for (std::string flag : {"-4", "-6"}) {
        // Only our own two rules, by priority and match; a rule someone else added stays.
        for (int i = 0; i < 8 && tool_ok({"ip", flag, "rule", "del", "not", "fwmark", mark, "table", table, "pref", mark_pref}); ++i) {}
        for (int i = 0; i < 8 && tool_ok({"ip", flag, "rule", "del", "table", "main", "suppress_prefixlength", "0", "pref", suppress_pref}); ++i) {}
        (void)tool_ok({"ip", flag, "route", "flush", "table", table});
    }
    auto old = record.find("src_valid_mark");
    if (old != record.end() && (old->second == "0" || old->second == "1"))
        (void)write_small_file(src_valid_mark, old->second + "\n");
}

void wait_for_handshake(std::chrono::milliseconds limit)
{
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
        std::string out = tool_output({"wg", "show", iface, "latest-handshakes"});
        auto tab = out.find('\t');
        if (tab != std::string::npos && out.compare(tab + 1, 1, "0") != 0)
            return;
        std::this_thread::sleep_for(10ms);
    }
}

Status bring_up(const HelperRequest& r, Record& record)
{
    auto parts = parse_endpoint(r.endpoint);
    if (!parts)
        return fail(parts.error());
    auto ip = endpoint_ip(parts->host);
    if (!ip)
        return fail(ip.error());
    if (auto s = create_link(record); !s)
        return s;
    if (auto s = configure_peer(r, *ip, parts->port); !s)
        return s;
    for (const auto& a : r.addresses)
        if (auto s = run_tool({"ip", is_ipv6(a.substr(0, a.find('/'))) ? "-6" : "-4", "address", "add", a, "dev", iface}); !s)
            return s;
    if (auto s = run_tool({"ip", "link", "set", "mtu", "1420", "up", "dev", iface}); !s)
        return s;
    if (r.kill_switch) {
        record["kill_switch"] = "yes";
        if (auto s = write_record(record); !s)
            return s;
        if (auto s = run_tool({"nft", "-f", "-"}, kill_switch_rules(*ip, parts->port)); !s)
            return s;
    }
    if (auto s = set_routing(r, record); !s)
        return s;
    int ifindex = std::atoi(read_small_file("/sys/class/net/" + iface + "/ifindex").c_str());
    if (auto s = set_dns(r.dns, ifindex, record); !s)
        return s;
    record["state"] = "up";
    if (auto s = write_record(record); !s)
        return s;
    wait_for_handshake(5s);
    return {};
}

} // namespace

Status tunnel_up(const HelperRequest& request)
{
    (void)tunnel_down();
    // The record comes first: whatever happens next, "down" and "recover" find it.
    Record record{{"state", "starting"}};
    if (auto s = write_record(record); !s)
        return s;
    auto up = bring_up(request, record);
    if (!up) {
        (void)tunnel_down();
        return up;
    }
    return {};
}

Status tunnel_down()
{
    Record record = read_record();
    // Marked first: a teardown cut short is not taken for a whole tunnel at the next start.
    if (record.count("state") && record["state"] != "stopping") {
        record["state"] = "stopping";
        (void)write_record(record);
    }
    revert_dns(record);
    if (tool_ok({"nft", "list", "table", "inet", kill_switch_table}))
        (void)tool_ok({"nft", "delete", "table", "inet", kill_switch_table});
    remove_routing(record);
    if (link_exists())
        (void)tool_ok({"ip", "link", "del", iface});
    // The userspace daemon ends with its interface; wait for it to be gone.
    struct stat st{};
    for (int i = 0; i < 300 && ::stat(userspace_socket, &st) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    if (!link_exists())
        remove_stale_socket();
    remove_state();
    if (link_exists())
        return fail("cannot remove " + iface);
    if (tool_ok({"nft", "list", "table", "inet", kill_switch_table}))
        return fail("cannot remove the kill switch");
    return {};
}

std::string tunnel_status()
{
    std::string out = tool_output({"wg", "show", iface, "latest-handshakes"});
    auto tab = out.find('\t');
    std::string handshake = tab == std::string::npos ? "0" : out.substr(tab + 1, out.find('\n') - tab - 1);
    return "handshake=" + handshake + "\n";
}

} // namespace tarvex::vpn::linux_tunnel
