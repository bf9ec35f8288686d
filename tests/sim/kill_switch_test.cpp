// The kill switch really blocks, and a teardown leaves the user's resolvers and packet
// filter as they were found, on the simulated macOS with a real WireGuard peer.
#include "tests/sim/sim_fixture.hpp"

#include "vpn/macos/root_command.hpp"

namespace tarvex::sim {
namespace {

const std::string cleanup_line = "[vpn] deactivate_tunnel: privileged script failed but cleanup_routes succeeded";
const std::string warning_line =
    "[vpn] WARNING: routes and DNS may not have been cleaned up. Both sudo and osascript failed. Manual cleanup may "
    "be needed: route -n delete -net 0.0.0.0/1; route -n delete -net 128.0.0.0/1; networksetup -setdnsservers "
    "<service> empty";
const std::string cleanup_failed = "Не удалось очистить маршруты и DNS. Возможно, потребуется ручная очистка.";

vpn::macos::HelperPaths helpers() { return vpn::macos::helper_paths(helper_dir.string()); }

// Sends what a leaking client would: TCP and UDP around the tunnel, and UDP to the
// WireGuard port. Returns what reached the peer.
PeerCounters probe_around_the_tunnel(int wg_port)
{
    reset_peer_counters();
    tcp_connects(outside_host, 443, 300ms);
    tcp_connects(peer_host, 22, 300ms);
    udp_send(outside_host, 53, 64);
    udp_send(peer_host, 5353, 64);
    udp_send(peer_host, wg_port == 51820 ? 51821 : 51820, 64);
    ping(outside_host);
    udp_send(peer_host, wg_port, 64);
    return peer_counters();
}

TEST_F(SimTest, KillSwitchLetsOnlyTheEndpointPortOutWhenTheDaemonDies)
{
    boot();
    ASSERT_TRUE(call("connect_vpn", connect_args(true)));
    ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
    ASSERT_NE(setup_log().find("Kill switch enabled"), std::string::npos);
    auto pf = pf_state();
    EXPECT_TRUE(pf.enabled);
    EXPECT_TRUE(pf.kernel_rules);
    EXPECT_TRUE(ping(tunnel_peer, 3)) << "the kill switch blocks the tunnel itself";

    ASSERT_TRUE(kill_daemon());
    auto seen = probe_around_the_tunnel(machine.peer_port);
    EXPECT_EQ(seen.leaked_packets, 0u);
    EXPECT_GE(seen.endpoint_packets, 1u);

    ASSERT_TRUE(call("disconnect_vpn"));
    seen = probe_around_the_tunnel(machine.peer_port);
    EXPECT_GT(seen.leaked_packets, 0u) << "after disconnect the traffic must flow again";
}

// pfctl refuses the kill switch's rules: the connect fails with a clear text on both
// launch paths, the tunnel is taken down again, nothing says the kill switch is on, and
// the network is as before. Once pfctl works again, the next connect does too.
TEST_F(SimTest, FailedKillSwitchFailsTheConnectAndLeavesTheNetworkAsBefore)
{
    boot();
    const Snapshot before = snapshot();
    set_setting("pfctl_mode", "fail");
    for (const char* mode : {"all", "rules"}) {
        SCOPED_TRACE(mode);
        set_setting("sudo_mode", mode);
        auto reply = call("connect_vpn", connect_args(true));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "The kill switch could not be enabled (pfctl failed), so the connection was not made: "
                                 "the tunnel was taken down and the network is as it was before");
        const std::string log = setup_log();
        EXPECT_NE(log.find("ERROR: kill switch not enabled: pfctl failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("Kill switch enabled"), std::string::npos) << log;
        EXPECT_EQ(call("get_connection_status").value(), json(false));
        EXPECT_FALSE(daemon_running());
        EXPECT_EQ(snapshot(), before);
    }
    set_setting("pfctl_mode", "");
    ASSERT_TRUE(call("connect_vpn", connect_args(true)));
    EXPECT_NE(setup_log().find("Kill switch enabled"), std::string::npos) << "reported up before the kill switch";
    EXPECT_TRUE(pf_state().kernel_rules);
    ASSERT_TRUE(call("disconnect_vpn"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SimTest, KillSwitchAdmitsAnEndpointOnAnotherPort)
{
    MachineOptions options;
    options.peer_port = 51999;
    boot(options);
    ASSERT_TRUE(call("connect_vpn", connect_args(true)));
    ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
    ASSERT_NE(setup_log().find("Kill switch enabled"), std::string::npos);
    EXPECT_NE(read_text(tunnel_state_dir / "pf.conf").find("port 51999"), std::string::npos);
    ASSERT_TRUE(pf_state().kernel_rules);

    // A fresh handshake under the kill switch, then traffic both ways.
    auto first = call("get_connection_stats").value();
    EXPECT_TRUE(ping(tunnel_peer, 5, 500));
    auto second = call("get_connection_stats").value();
    EXPECT_GT(second["download_bytes"].get<std::uint64_t>(), first["download_bytes"].get<std::uint64_t>());
    ASSERT_TRUE(call("disconnect_vpn"));
}

TEST_F(SimTest, ManualResolversComeBackAfterDisconnect)
{
    boot();
    ASSERT_TRUE(call("connect_vpn", connect_args()));
    ASSERT_TRUE(wait_for_setup_end(20s));
    EXPECT_EQ(dns_servers("Wi-Fi"), std::vector<std::string>{"198.18.0.53"});
    ASSERT_TRUE(call("disconnect_vpn"));
    EXPECT_EQ(dns_servers("Wi-Fi"), (std::vector<std::string>{"198.18.0.53", "198.18.0.54"}));
    EXPECT_EQ(dns_servers("USB 10/100/1000 LAN"),
        std::vector<std::string>{"There aren't any DNS Servers set on USB 10/100/1000 LAN."});
    EXPECT_EQ(dns_servers("Thunderbolt Bridge"), std::vector<std::string>{"198.18.0.99"});
}

// Scoped IPv6 resolvers, IPv6 and IPv4 side by side, and a service with none ("There
// aren't any DNS Servers set on ...") come back exactly, the last as no resolvers at all.
TEST_F(SimTest, ResolversInEveryFormComeBackExactly)
{
    MachineOptions options;
    options.services = {
        {"Wi-Fi", true, {"fe80::1%en0", "2001:db8::53", "198.18.0.53"}},
        {"USB 10/100/1000 LAN", true, {}},
        {"iPhone USB", true, {"FE80::A:B%en5"}},
        {"Thunderbolt Bridge", false, {"198.18.0.99"}},
    };
    boot(options);
    const Snapshot before = snapshot();
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(call("connect_vpn", connect_args()));
        ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
        EXPECT_EQ(dns_servers("Wi-Fi"), std::vector<std::string>{"198.18.0.53"});
        EXPECT_EQ(dns_servers("USB 10/100/1000 LAN"), std::vector<std::string>{"198.18.0.53"});
        ASSERT_TRUE(call("disconnect_vpn"));
        EXPECT_EQ(dns_servers("Wi-Fi"), (std::vector<std::string>{"fe80::1%en0", "2001:db8::53", "198.18.0.53"}));
        EXPECT_EQ(dns_servers("iPhone USB"), std::vector<std::string>{"FE80::A:B%en5"});
        EXPECT_EQ(dns_servers("USB 10/100/1000 LAN"),
            std::vector<std::string>{"There aren't any DNS Servers set on USB 10/100/1000 LAN."});
        EXPECT_EQ(snapshot(), before);
    }
}

// sudo refuses the full teardown and the dialog is cancelled, but the route cleanup runs.
TEST_F(SimTest, RouteCleanupFallbackRestoresResolversWithOneLine)
{
    boot();
    const Snapshot before = snapshot();
    ASSERT_TRUE(call("connect_vpn", connect_args(true)));
    ASSERT_TRUE(wait_for_setup_end(20s));
    set_setting("sudo_mode", "rules");
    set_setting("sudo_refuse", helpers().teardown);
    set_setting("osascript_mode", "cancel");

    StderrCapture err;
    auto down = call("disconnect_vpn");
    std::string written = err.finish();
    ASSERT_TRUE(down) << down.error();
    EXPECT_EQ(lines_starting_with(written, "[vpn] "), std::vector<std::string>{cleanup_line}) << written;
    EXPECT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(call("get_connection_status").value(), json(false));
    Snapshot after = snapshot();
    EXPECT_EQ(after, before);
}

TEST_F(SimTest, AllTeardownsFailingReportsTheRussianTextAndTheWarning)
{
    boot();
    ASSERT_TRUE(call("connect_vpn", connect_args()));
    ASSERT_TRUE(wait_for_setup_end(20s));
    set_setting("sudo_mode", "none");
    set_setting("osascript_mode", "cancel");

    StderrCapture err;
    auto down = call("disconnect_vpn");
    std::string written = err.finish();
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), cleanup_failed);
    auto lines = lines_starting_with(written, "[vpn] ");
    ASSERT_FALSE(lines.empty()) << written;
    EXPECT_EQ(lines.back(), warning_line);
    EXPECT_EQ(call("get_connection_status").value(), json(true)) << "a failed teardown leaves the flag";
    EXPECT_EQ(service_log(*service).disconnects, 0) << "the service is told only after a teardown";
    // Nothing root-side could be undone: the tunnel's resolvers and state files are still there.
    EXPECT_EQ(dns_servers("Wi-Fi"), std::vector<std::string>{"198.18.0.53"});
    EXPECT_TRUE(fs::exists(tunnel_state_dir / "gw.txt"));
}

TEST_F(SimTest, PfEnabledBeforeStaysEnabledWithTheSystemRules)
{
    MachineOptions options;
    options.pf_enabled_before = true;
    boot(options);
    ASSERT_TRUE(call("connect_vpn", connect_args(true)));
    ASSERT_TRUE(wait_for_setup_end(20s));
    auto during = pf_state();
    EXPECT_TRUE(during.enabled);
    EXPECT_EQ(during.source, "/var/run/tarvexvpn/pf.conf");
    EXPECT_TRUE(during.kernel_rules);

    ASSERT_TRUE(call("disconnect_vpn"));
    auto after = pf_state();
    EXPECT_TRUE(after.enabled);
    EXPECT_EQ(after.source, "/etc/pf.conf");
    EXPECT_FALSE(after.kernel_rules);
}

TEST_F(SimTest, PfDisabledBeforeIsDisabledAgain)
{
    boot();
    ASSERT_TRUE(call("connect_vpn", connect_args(true)));
    ASSERT_TRUE(wait_for_setup_end(20s));
    EXPECT_TRUE(pf_state().enabled);
    ASSERT_TRUE(call("disconnect_vpn"));
    auto after = pf_state();
    EXPECT_FALSE(after.enabled);
    EXPECT_FALSE(after.kernel_rules);
}

// Catch-all routes and tunnel resolvers left behind (say, by a crash) around the tunnel
// interface: a setup that stops early, and a teardown with no state files at all, both
// remove the routes and reset the resolvers.
void leave_stale_tunnel_settings()
{
    run({"ip", "route", "add", "0.0.0.0/1", "via", "198.18.0.1"});
    run({"ip", "route", "add", "128.0.0.0/1", "via", "198.18.0.1"});
}

TEST_F(SimTest, EarlyStoppedSetupStillRemovesCatchAllRoutes)
{
    boot();
    const Snapshot before = snapshot();
    leave_stale_tunnel_settings();
    set_setting("boringtun_mode", "die");
    context->tunnel.activation_limit = 10s; // past the script's 2.5 s of sleeps, on a busy machine too

    auto reply = call("connect_vpn", connect_args(true));
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("ERROR: boringtun died"), std::string::npos);
    Snapshot after = snapshot();
    EXPECT_EQ(after, before);
}

TEST_F(SimTest, TeardownWithoutStateFilesStillRemovesRoutesAndResetsResolvers)
{
    boot();
    leave_stale_tunnel_settings();
    run({"networksetup", "-setdnsservers", "USB 10/100/1000 LAN", "198.18.0.53"});
    ASSERT_FALSE(fs::exists(tunnel_state_dir / "gw.txt"));

    ASSERT_TRUE(call("disconnect_vpn"));
    const std::string routes = ipv4_routes();
    EXPECT_EQ(routes.find("0.0.0.0/1"), std::string::npos) << routes;
    EXPECT_EQ(routes.find("128.0.0.0/1"), std::string::npos) << routes;
    // Nothing was saved, so every enabled service falls back to "empty".
    for (const char* name : {"Wi-Fi", "USB 10/100/1000 LAN"})
        EXPECT_EQ(dns_servers(name), std::vector<std::string>{std::string("There aren't any DNS Servers set on ") + name + "."});
    EXPECT_EQ(dns_servers("Thunderbolt Bridge"), std::vector<std::string>{"198.18.0.99"});
}

TEST_F(SimTest, DaemonKilledWhileConnectedMakesHealthAndThenStatusFalse)
{
    boot();
    ASSERT_TRUE(call("connect_vpn", connect_args()));
    EXPECT_EQ(call("get_connection_status").value(), json(true));
    ASSERT_TRUE(kill_daemon());
    EXPECT_EQ(call("check_connection_health").value(), json(false));
    EXPECT_EQ(call("get_connection_status").value(), json(false));
    wait_for_setup_end(20s);
}

} // namespace
} // namespace tarvex::sim
