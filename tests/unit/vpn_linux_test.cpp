/*
 * Tests the Linux tunnel's request text for the privileged helper, the checks on its fields, and
 * building an up request from a configuration. It also covers the nftables kill-switch script, the
 * resolver arguments and the sysfs probes. format_request and parse_request must round-trip, and
 * requests other than up carry no key. up_request returns the first fault it finds. The probes
 * read a fake sysfs tree under the temp directory.
 */
#include "vpn/linux/helper/dns.hpp"
#include "vpn/linux/helper/kill_switch.hpp"
#include "vpn/linux/helper_request.hpp"
#include "vpn/linux/probes.hpp"
#include "vpn/linux/tunnel.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarvex::vpn::linux_tunnel;
namespace fs = std::filesystem;

namespace {

// Two well-formed WireGuard keys; only their validity as keys matters here.
const std::string key_a = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string key_b = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// A full up request with the kill switch on and both address families in every list.
HelperRequest sample()
{
    HelperRequest r;
    r.verb = Verb::up;
    r.private_key = key_a;
    r.public_key = key_b;
    r.endpoint = "vpn.example.net:51820";
    r.addresses = {"100.64.0.2/32", "fd00::2/128"};
    r.allowed_ips = {"0.0.0.0/0", "::/0"};
    r.dns = {"198.18.0.53", "2606:4700::1111"};
    r.kill_switch = true;
    return r;
}

} // namespace

TEST(HelperRequest, FormatsAndParsesBack)
{
    auto r = sample();
    auto back = parse_request(format_request(r));
    ASSERT_TRUE(back) << back.error();
    // Comparing formatted texts instead of structs checks that parsing loses nothing that
    // format_request writes.
    EXPECT_EQ(format_request(*back), format_request(r));
    for (Verb v : {Verb::down, Verb::recover, Verb::status}) {
        auto text = format_request(verb_only(v));
        // Down, recover and status requests must carry no key field.
        EXPECT_EQ(text.find("key"), std::string::npos) << text; // nothing but verb and interface
        ASSERT_TRUE(parse_request(text));
        EXPECT_EQ(parse_request(text)->verb, v);
    }
}

TEST(HelperRequest, Endpoints)
{
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        int port;
    };
    // A port must be 1 to 65535 with no leading zero. An IPv6 host needs brackets. A host may not
    // start with - or hold _, and an empty host or port fails.
    for (const auto& c : std::vector<Case>{
             {"198.18.0.1:51820", true, "198.18.0.1", 51820},
             {"[fd00::1]:1", true, "fd00::1", 1},
             {"vpn-1.example.net:65535", true, "vpn-1.example.net", 65535},
             {"198.18.0.1", false, "", 0},
             {"198.18.0.1:", false, "", 0},
             {"198.18.0.1:0", false, "", 0},
             {"198.18.0.1:65536", false, "", 0},
             {"198.18.0.1:051820", false, "", 0},
             {"fd00::1:51820", false, "", 0},
             {"[fd00::zz]:51820", false, "", 0},
             {"-rf:51820", false, "", 0},
             {"a_b:51820", false, "", 0},
             {":51820", false, "", 0},
         }) {
        auto parts = parse_endpoint(c.text);
        EXPECT_EQ(static_cast<bool>(parts), c.ok) << c.text;
        if (parts && c.ok) {
            EXPECT_EQ(parts->host, c.host);
            EXPECT_EQ(parts->port, c.port);
        }
    }
}

TEST(HelperRequest, AddressesAndKeys)
{
    // A prefix length is required, within 0 to 32 or 0 to 128 for the family, with no leading zero
    // or sign and only one slash.
    for (const char* ok : {"0.0.0.0/0", "100.64.0.2/32", "::/0", "fd00::2/128"})
        EXPECT_TRUE(is_ip_prefix(ok)) << ok;
    for (const char* bad : {"100.64.0.2", "100.64.0.2/33", "fd00::2/129", "100.64.0.2/", "100.64.0.2/-1",
             "100.64.0.2/08", "1.2.3/8", "x/8", "100.64.0.2/32/1"})
        EXPECT_FALSE(is_ip_prefix(bad)) << bad;
    EXPECT_TRUE(is_wg_key(key_a));
    EXPECT_FALSE(is_wg_key(key_a.substr(1)));
    // One character short fails, and so does a correctly padded string of the wrong decoded
    // length.
    EXPECT_FALSE(is_wg_key("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="));
}

TEST(UpRequest, FromAConfigurationOrTheFirstFault)
{
    std::string config = "[Interface]\nPrivateKey = " + key_a + "\nAddress = 100.64.0.2, fd00::2/64\nDNS = 1.1.1.1, 1.0.0.1\n"
        "[Peer]\nPublicKey = " + key_b + "\nEndpoint = 198.18.0.1:51820\n";
    auto r = up_request(config, false);
    ASSERT_TRUE(r) << r.error();
    // A bare IPv4 address gets /32 while an explicit prefix is kept. With no AllowedIPs in the
    // configuration, both default routes are filled in.
    EXPECT_EQ(r->addresses, (std::vector<std::string>{"100.64.0.2/32", "fd00::2/64"}));
    EXPECT_EQ(r->dns, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
    EXPECT_EQ(r->allowed_ips, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));

    auto missing = up_request("[Interface]\nAddress = 100.64.0.2\n", false);
    EXPECT_EQ(missing.error(), "Invalid WireGuard config: missing required fields");
    // A key fault surfaces as the base64 decoder's text, and a DNS value with a shell separator is
    // refused with its own prefix.
    auto bad_key = up_request("PrivateKey = abc!\nPublicKey = " + key_b + "\nEndpoint = 198.18.0.1:51820\n", false);
    ASSERT_FALSE(bad_key);
    EXPECT_TRUE(bad_key.error().starts_with("Invalid base64 key: ")) << bad_key.error();
    auto bad_dns = up_request("PrivateKey = " + key_a + "\nPublicKey = " + key_b +
        "\nEndpoint = 198.18.0.1:51820\nAddress = 100.64.0.2\nDNS = 1.1.1.1;reboot\n", false);
    ASSERT_FALSE(bad_dns);
    EXPECT_TRUE(bad_dns.error().starts_with("Invalid WireGuard config: invalid dns")) << bad_dns.error();
}

TEST(KillSwitch, OneTableThatPassesOnlyTheTunnelTheEndpointLoopbackAndDhcp)
{
    // The script adds the table and deletes it before defining it, so it starts fresh whether or
    // not the table existed. Outbound traffic is dropped by default except through the tunnel
    // interface, to the endpoint's UDP port, and DHCP from client to server.
    auto rules = kill_switch_rules("198.18.0.1", 51820);
    EXPECT_TRUE(rules.starts_with("add table inet tarvexvpn\ndelete table inet tarvexvpn\ntable inet tarvexvpn {"));
    EXPECT_NE(rules.find("policy drop;"), std::string::npos);
    EXPECT_NE(rules.find("oifname \"tarvex0\" accept"), std::string::npos);
    EXPECT_NE(rules.find("ip daddr 198.18.0.1 udp dport 51820 accept"), std::string::npos);
    EXPECT_NE(rules.find("udp sport 68 udp dport 67 accept"), std::string::npos);
    // An IPv6 endpoint gets an ip6 rule instead of an ip one.
    EXPECT_NE(kill_switch_rules("fd00::1", 443).find("ip6 daddr fd00::1 udp dport 443 accept"), std::string::npos);
}

TEST(ResolvedArguments, FamilyLengthAndBytesPerServer)
{
    // The arguments are the interface index, the server count, then for each server its family
    // number, its byte length and each byte in decimal. Here that is 2 and 4 for the IPv4 server,
    // and 10 and 16 for ::1 (Linux AF_INET and AF_INET6).
    EXPECT_EQ(link_dns_arguments(7, {"198.18.0.53", "::1"}),
        (std::vector<std::string>{"7", "2", "2", "4", "198", "18", "0", "53", "10", "16", "0", "0", "0", "0", "0", "0",
            "0", "0", "0", "0", "0", "0", "0", "0", "0", "1"}));
}

TEST(Probes, ReadFlagsAndCountersFromSysfs)
{
    // A fake sysfs root, named with the process id.
    fs::path root = fs::temp_directory_path() / ("tarvex-sysfs-" + std::to_string(::getpid()));
    fs::create_directories(root / "tarvex0" / "statistics");
    auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
    // With no flags file the tunnel is not alive. The two flag values differ only in the 0x41
    // bits, and only the value that has them counts as alive.
    EXPECT_FALSE(check_tunnel_alive(root.string()));
    write(root / "tarvex0" / "flags", "0x1090\n");
    EXPECT_FALSE(check_tunnel_alive(root.string()));
    write(root / "tarvex0" / "flags", "0x10d1\n");
    EXPECT_TRUE(check_tunnel_alive(root.string()));
    // With no counter files there is no transfer result.
    EXPECT_FALSE(tunnel_transfer(root.string()));
    write(root / "tarvex0" / "statistics" / "rx_bytes", "1234\n");
    write(root / "tarvex0" / "statistics" / "tx_bytes", "99\n");
    auto t = tunnel_transfer(root.string());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->received, 1234u);
    EXPECT_EQ(t->sent, 99u);
    fs::remove_all(root);
}
