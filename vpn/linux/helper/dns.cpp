#include "vpn/linux/helper/dns.hpp"

#include "vpn/linux/helper/tools.hpp"
#include "vpn/linux/helper_request.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tarvex::vpn::linux_tunnel {

namespace {

constexpr char resolv_conf[] = "/etc/resolv.conf";
constexpr char marker[] = "# Written by tarvexvpn-helper while the VPN is connected.";
// The record's name starts with "tun." so that Debian's resolvconf lists it before the
// machine's own links (its interface-order puts tun* first); openresolv is told by
// "-m 0 -x" to use the tunnel's resolvers alone.
constexpr char resolvconf_record[] = "tun.tarvex0";

std::vector<std::string> resolved_call(const std::string& method, const std::string& signature)
{
    return {"busctl", "--system", "--timeout=5", "call", "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
        "org.freedesktop.resolve1.Manager", method, signature};
}

bool resolved_running()
{
    // No auto-start: only a resolver that already serves the machine is used.
    return tool_ok({"busctl", "--system", "--timeout=2", "--auto-start=no", "call", "org.freedesktop.resolve1",
        "/org/freedesktop/resolve1", "org.freedesktop.DBus.Peer", "Ping"});
}

Status set_with_resolved(const std::vector<std::string>& servers, int ifindex)
{
    std::string link = std::to_string(ifindex);
    auto dns = resolved_call("SetLinkDNS", "ia(iay)");
    for (auto& a : link_dns_arguments(ifindex, servers))
        dns.push_back(std::move(a));
    if (auto s = run_tool(dns); !s)
        return s;
    auto domains = resolved_call("SetLinkDomains", "ia(sb)");
    domains.insert(domains.end(), {link, "1", ".", "true"});
    if (auto s = run_tool(domains); !s)
        return s;
    auto route = resolved_call("SetLinkDefaultRoute", "ib");
    route.insert(route.end(), {link, "true"});
    return run_tool(route);
}

std::string resolver_lines(const std::vector<std::string>& servers)
{
    std::string text;
    for (const auto& s : servers)
        text += "nameserver " + s + "\n";
    return text;
}

Status set_in_resolv_conf(const std::vector<std::string>& servers)
{
    // A copy of the whole file (or of where its link points) and its mode; written back
    // in place at teardown, so the inode, owner, mode and any bind mount stay as they were.
    struct stat st{};
    if (::stat(resolv_conf, &st) != 0)
        return fail(std::string("cannot read /etc/resolv.conf: ") + std::strerror(errno));
    std::string original = read_small_file(resolv_conf);
    if (original.starts_with(marker))
        return fail("/etc/resolv.conf already holds the tunnel's resolvers");
    if (!write_small_file(saved_resolv_conf, original))
        return fail("cannot save /etc/resolv.conf");
    if (!write_small_file(resolv_conf, std::string(marker) + "\n" + resolver_lines(servers)))
        return fail(std::string("cannot write /etc/resolv.conf: ") + std::strerror(errno));
    return {};
}

} // namespace

std::vector<std::string> link_dns_arguments(int ifindex, const std::vector<std::string>& servers)
{
    std::vector<std::string> args{std::to_string(ifindex), std::to_string(servers.size())};
    for (const auto& s : servers) {
        unsigned char bytes[16];
        bool v6 = is_ipv6(s);
        if (inet_pton(v6 ? AF_INET6 : AF_INET, s.c_str(), bytes) != 1)
            continue;
        int size = v6 ? 16 : 4;
        args.push_back(std::to_string(v6 ? AF_INET6 : AF_INET));
        args.push_back(std::to_string(size));
        for (int i = 0; i < size; ++i)
            args.push_back(std::to_string(bytes[i]));
    }
    return args;
}

Status set_dns(const std::vector<std::string>& servers, int ifindex, Record& record)
{
    if (servers.empty())
        return {};
    if (resolved_running()) {
        record["dns"] = "resolved";
        record["ifindex"] = std::to_string(ifindex);
        if (auto s = write_record(record); !s)
            return s;
        return set_with_resolved(servers, ifindex);
    }
    if (!find_tool("resolvconf").empty()) {
        record["dns"] = "resolvconf";
        if (auto s = write_record(record); !s)
            return s;
        return run_tool({"resolvconf", "-a", resolvconf_record, "-m", "0", "-x"}, resolver_lines(servers));
    }
    record["dns"] = "file";
    if (auto s = write_record(record); !s)
        return s;
    return set_in_resolv_conf(servers);
}

void revert_dns(const Record& record)
{
    auto how = record.find("dns");
    if (how == record.end())
        return;
    if (how->second == "resolved") {
        auto revert = resolved_call("RevertLink", "i");
        revert.push_back(record.count("ifindex") ? record.at("ifindex") : "0");
        (void)tool_ok(revert);
    } else if (how->second == "resolvconf") {
        (void)tool_ok({"resolvconf", "-d", resolvconf_record, "-f"});
    } else if (how->second == "file") {
        // Only a file that still carries our marker is replaced: if something else wrote
        // the file since, its newer content stays.
        struct stat st{};
        if (::stat(saved_resolv_conf, &st) == 0 && read_small_file(resolv_conf).starts_with(marker))
            (void)write_small_file(resolv_conf, read_small_file(saved_resolv_conf));
    }
}

} // namespace tarvex::vpn::linux_tunnel
