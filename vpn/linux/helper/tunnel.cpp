#include "vpn/linux/helper/tunnel.hpp"

#include "vpn/linux/helper/dns.hpp"
#include "vpn/linux/helper/kill_switch.hpp"
#include "vpn/linux/helper/state.hpp"
#include "vpn/linux/helper/tools.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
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

// Whether this kernel can make a WireGuard link: the module is loaded, built in or
// installed. Where it cannot, trying "ip link add" first would only cost a failing run.
bool kernel_has_wireguard()
{
    struct stat st{};
    if (::stat("/sys/module/wireguard", &st) == 0)
        return true;
    utsname system{};
    if (::uname(&system) != 0)
        return true;
    std::string modules = std::string("/lib/modules/") + system.release;
    for (const char* list : {"/modules.builtin", "/modules.dep"})
        if (read_small_file(modules + list).find("/wireguard.ko") != std::string::npos)
            return true;
    return false;
}

Status create_link(Record& record)
{
    if (kernel_has_wireguard() && tool_ok({"ip", "link", "add", iface, "type", "wireguard"})) {
        record["link"] = "kernel";
        return write_record(record);
    }
    // No WireGuard in this kernel: the userspace daemon makes the interface. It runs in
    // the foreground of a session of its own (its daemon mode would start the program a
    // second time) and ends when the interface is deleted.
    record["link"] = "wireguard-go";
    if (auto s = write_record(record); !s)
        return s;
    auto daemon = start_detached({"wireguard-go", "-f", iface});
    if (!daemon)
        return fail(daemon.error());
    for (int i = 0; i < 2500; ++i) {
        if (link_exists() && unix_socket_answers(userspace_socket))
            return {};
        if (!still_running(*daemon))
            break;
        std::this_thread::sleep_for(2ms);
    }
    return fail("wireguard-go did not create " + iface);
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

bool has_family(const std::vector<std::string>& prefixes, bool v6)
{
    for (const auto& p : prefixes)
        if (is_ipv6(p.substr(0, p.find('/'))) == v6)
            return true;
    return false;
}

// The commands for "ip -4 -batch -" or "ip -6 -batch -": the tunnel's addresses of the
// family, then its routes into the tunnel's table (a blackhole where the tunnel has none
// of the family, so nothing of it leaves outside), then our two rules.
std::string routing_batch(const HelperRequest& r, bool v6, bool link_up)
{
    std::string batch;
    for (const auto& a : r.addresses)
        if (is_ipv6(a.substr(0, a.find('/'))) == v6)
            batch += "address add " + a + " dev " + iface + "\n";
    if (link_up)
        batch += "link set dev " + iface + " mtu 1420 up\n";
    bool routed = false;
    if (has_family(r.addresses, v6)) {
        for (const auto& a : r.allowed_ips) {
            if (is_ipv6(a.substr(0, a.find('/'))) != v6)
                continue;
            batch += "route add " + a + " dev " + iface + " table " + table + "\n";
            routed = true;
        }
    }
    if (!routed)
        batch += std::string("route add blackhole ") + (v6 ? "::/0" : "0.0.0.0/0") + " table " + table + "\n";
    batch += "rule add not fwmark " + mark + " table " + table + " pref " + mark_pref + "\n";
    batch += "rule add table main suppress_prefixlength 0 pref " + std::string(suppress_pref) + "\n";
    return batch;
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
    // One ip run per family; the link goes up in the first, so the first handshake is
    // under way while the rest is set.
    if (auto s = run_tool({"ip", "-4", "-batch", "-"}, routing_batch(r, false, true)); !s)
        return s;
    if (ipv6_available() || has_family(r.addresses, true))
        return run_tool({"ip", "-6", "-batch", "-"}, routing_batch(r, true, false));
    return {};
}

void remove_routing(const Record& record)
{
    // Only our own two rules, by priority and match (twice, in case an interrupted run
    // added one again); a rule someone else added stays. "-force" goes on past the lines
    // that find nothing.
    std::string rules = "rule del not fwmark " + mark + " table " + table + " pref " + mark_pref + "\n" +
        "rule del table main suppress_prefixlength 0 pref " + suppress_pref + "\n";
    std::string batch = rules + rules + "route flush table " + table + "\n";
    for (std::string flag : {"-4", "-6"})
        (void)tool_ok({"ip", flag, "-force", "-batch", "-"}, batch);
    auto old = record.find("src_valid_mark");
    if (old != record.end() && (old->second == "0" || old->second == "1"))
        (void)write_small_file(src_valid_mark, old->second + "\n");
}

// The peer's last handshake in seconds since the epoch (0: none yet). The userspace
// daemon answers on its control socket, which costs no process; kernel WireGuard is asked
// through wg.
std::uint64_t last_handshake()
{
    std::string answer;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, userspace_socket, sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, "get=1\n\n", 7) == 7) {
        char buf[4096];
        for (ssize_t n; answer.find("\n\n") == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0;)
            answer.append(buf, static_cast<std::size_t>(n));
    } else {
        std::string out = tool_output({"wg", "show", iface, "latest-handshakes"});
        auto tab = out.find('\t');
        if (tab != std::string::npos)
            answer = "last_handshake_time_sec=" + out.substr(tab + 1);
    }
    if (fd >= 0)
        ::close(fd);
    const std::string key = "last_handshake_time_sec=";
    auto at = answer.find(key);
    return at == std::string::npos ? 0 : std::strtoull(answer.c_str() + at + key.size(), nullptr, 10);
}

void wait_for_handshake(std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (last_handshake() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
}

// Loads the kill switch for the endpoint, recorded first so that "down" removes it.
Status load_kill_switch(const std::string& ep_ip, int ep_port, Record& record)
{
    record["kill_switch"] = "yes";
    if (auto s = write_record(record); !s)
        return s;
    return run_tool({"nft", "-f", "-"}, kill_switch_rules(ep_ip, ep_port));
}

Status bring_up(const HelperRequest& r, const std::string& ip, int port, Record& record)
{
    if (auto s = create_link(record); !s)
        return s;
    if (auto s = configure_peer(r, ip, port); !s)
        return s;
    if (auto s = set_routing(r, record); !s)
        return s;
    if (r.kill_switch)
        if (auto s = load_kill_switch(ip, port, record); !s)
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

// Over a tunnel of ours, with the kill switch wanted: the new rules replace the old ones
// in one transaction before the old tunnel goes, and stay loaded while it is rebuilt, so
// nothing leaves beside it in between. Answers the endpoint's address, or nothing where
// this could not be done (the caller then takes the old tunnel down whole).
std::optional<std::string> teardown_keeping_kill_switch(const EndpointParts& endpoint)
{
    auto ip = endpoint_ip(endpoint.host);
    if (!ip)
        return std::nullopt;
    Record old = read_record();
    if (!load_kill_switch(*ip, endpoint.port, old))
        return std::nullopt;
    (void)tunnel_down(KillSwitch::keep);
    return *ip;
}

} // namespace

Status tunnel_up(const HelperRequest& request)
{
    auto parts = parse_endpoint(request.endpoint);
    if (!parts) {
        (void)tunnel_down();
        return fail(parts.error());
    }
    // The record comes first: whatever happens next, "down" and "recover" find it.
    Record record{{"state", "starting"}};
    // Leftovers of an earlier run go first; every change of ours is recorded before it is
    // made, so without a record and a link there is nothing to clear.
    std::optional<std::string> ip;
    if (record_exists() || link_exists()) {
        if (request.kill_switch)
            ip = teardown_keeping_kill_switch(*parts);
        if (ip)
            record["kill_switch"] = "yes";
        else
            (void)tunnel_down();
    }
    if (auto s = write_record(record); !s) {
        (void)tunnel_down();
        return s;
    }
    if (!ip) {
        auto resolved = endpoint_ip(parts->host);
        if (!resolved) {
            (void)tunnel_down();
            return fail(resolved.error());
        }
        ip = *resolved;
    }
    auto up = bring_up(request, *ip, parts->port, record);
    if (!up) {
        (void)tunnel_down();
        return up;
    }
    return {};
}

Status tunnel_down(KillSwitch kill_switch)
{
    Record record = read_record();
    // Marked first: a teardown cut short is not taken for a whole tunnel at the next start.
    if (record.count("state") && record["state"] != "stopping") {
        record["state"] = "stopping";
        (void)write_record(record);
    }
    revert_dns(record);
    // Adding the table first makes the deletion succeed whether or not it was there, so
    // the answer says whether it is gone.
    std::string table_gone = std::string("add table inet ") + kill_switch_table + "\ndelete table inet " +
        kill_switch_table + "\n";
    bool keep = kill_switch == KillSwitch::keep;
    bool kill_switch_gone = keep || tool_ok({"nft", "-f", "-"}, table_gone);
    remove_routing(record);
    if (link_exists())
        (void)tool_ok({"ip", "link", "del", iface});
    // The userspace daemon ends with its interface; wait for it to be gone.
    struct stat st{};
    for (int i = 0; i < 1500 && ::stat(userspace_socket, &st) == 0; ++i)
        std::this_thread::sleep_for(2ms);
    if (!link_exists())
        remove_stale_socket();
    // A kill switch kept for a rebuild stays recorded, so a "down" or "recover" still
    // finds and removes it.
    if (keep)
        (void)write_record({{"state", "stopping"}, {"kill_switch", "yes"}});
    else
        remove_state();
    if (link_exists())
        return fail("cannot remove " + iface);
    if (!kill_switch_gone)
        return fail("cannot remove the kill switch");
    return {};
}

std::string tunnel_status()
{
    return "handshake=" + std::to_string(link_exists() ? last_handshake() : 0) + "\n";
}

} // namespace tarvex::vpn::linux_tunnel
