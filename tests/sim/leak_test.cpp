// Packets that leave the simulated Mac beside the tunnel, counted on the wire (the peer's
// end of the veth, before any filter) while applications keep sending DNS queries, TCP,
// UDP and ICMP in both IP families. Through a session with the kill switch: connect, a
// reconnect, a switch to a server behind another endpoint, the daemon's death and the
// start after the application was killed. Once the setup has finished, only the
// endpoint's UDP flow may cross; without the kill switch the system's queries reach only
// the tunnel's resolver, through the tunnel.
#include "common/async.hpp"
#include "tests/sim/sim_fixture.hpp"
#include "tests/sim/wire_counts.hpp"

#include "vpn/macos/probes.hpp"
#include "vpn/tunnel.hpp"

#include <thread>

namespace tarvex::sim {
namespace {

const char* const second_endpoint_host = "198.18.0.3";

// The resolvers of every enabled network service, as the Mac's resolver uses them.
std::vector<std::string> system_resolvers()
{
    std::vector<std::string> servers;
    for (auto name : lines_starting_with(read_text(state_dir / "networksetup" / "services"), "")) {
        if (name.empty() || name.starts_with("*"))
            continue;
        for (const auto& s : dns_servers(name))
            if (s.find(' ') == std::string::npos)
                servers.push_back(s);
    }
    return servers;
}

class SimLeaks : public SimTest {
protected:
    void boot_counted()
    {
        boot();
        run_in_peer({"ip", "address", "add", std::string(second_endpoint_host) + "/24", "dev", "eth0"});
        install_wire_counters({std::string(peer_host) + ":51820", std::string(second_endpoint_host) + ":51820"});
        std::lock_guard guard(service->lock);
        service->usual.body["config_string"] = client_config(machine, tunnel_resolver);
    }
    void next_server_elsewhere()
    {
        std::string config = client_config(machine, tunnel_resolver);
        config.replace(config.find("198.18.0.1:"), 10, second_endpoint_host);
        script_replies(*service, {{200, json{{"config_string", config}, {"server", {{"id", "de-1"}}}}}});
    }
    // Counts what crossed while action ran and for a second after it, with traffic going on.
    WireCounts phase(const std::string& name, const std::function<void()>& action)
    {
        reset_wire_counts();
        action();
        std::this_thread::sleep_for(1s);
        WireCounts seen = wire_counts();
        std::printf("[wire] %-34s %s\n", name.c_str(), describe(seen).c_str());
        RecordProperty("wire: " + name, describe(seen));
        return seen;
    }
    // A connect with the kill switch, until its setup has finished.
    void connect_whole(const std::string& server)
    {
        std::error_code ignored;
        fs::remove(tunnel_state_dir / "setup.log", ignored);
        auto reply = call("connect_vpn", json{{"serverId", server}, {"killSwitch", true}});
        ASSERT_TRUE(reply) << reply.error();
        ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
    }
};

TEST_F(SimLeaks, WithTheKillSwitchOnlyTheEndpointFlowCrossesTheWire)
{
    boot_counted();
    const Snapshot before = snapshot();
    // Applications that remember the machine's own resolvers query them directly, too.
    TrafficGenerator traffic([] {
        auto r = system_resolvers();
        r.insert(r.end(), {"198.18.0.53", "198.18.0.54", "fd00:18::1"});
        return r;
    });
    auto expect_only_the_endpoint = [](const WireCounts& seen, const std::string& name) {
        EXPECT_EQ(seen.leaked(), 0u) << name << ": " << describe(seen);
        EXPECT_GT(seen.endpoint, 0u) << name;
    };

    // From disconnected: counted and reported (see tests/sim/README.md).
    phase("connect (until setup complete)", [&] { connect_whole("nl-1"); });
    auto connected = phase("connected", [] {});
    expect_only_the_endpoint(connected, "connected");
    EXPECT_GT(connected.tunnel_dns, 0u) << "the system's queries do not reach the tunnel's resolver";

    // A connect over the live tunnel rebuilds it under the kill switch.
    auto reconnect = phase("reconnect (connect again)", [&] {
        script_replies(*service, {{409, json{{"error", "Already connected"}}}});
        connect_whole("nl-1");
    });
    EXPECT_EQ(reconnect.leaked(), 0u) << describe(reconnect);
    expect_only_the_endpoint(phase("after the reconnect", [] {}), "after the reconnect");

    auto after_death = phase("daemon killed", [&] {
        ASSERT_TRUE(kill_daemon());
    });
    EXPECT_EQ(after_death.leaked(), 0u) << describe(after_death);

    // The user connects again and the application is killed once the interface is up; the
    // setup it started goes on, and the next start shows the tunnel.
    phase("reconnect killed, next start", [&] {
        std::error_code ignored;
        fs::remove(tunnel_state_dir / "setup.log", ignored);
        EXPECT_TRUE(run_killed_at("connect_vpn", json{{"serverId", "nl-1"}, {"killSwitch", true}},
            [] { return tarvex::run_blocking(vpn::macos::check_tunnel_alive()); }));
        ASSERT_TRUE(wait_for_setup_end(30s)) << setup_log();
        EXPECT_TRUE(vpn::tunnel_alive_at_start(context->tunnel));
    });
    expect_only_the_endpoint(phase("after the recovery", [] {}), "after the recovery");

    // A switch of server as the page makes it: a disconnect, then a connect to the other
    // server (here behind another endpoint); disconnected in between, so counted only.
    phase("server switch (other endpoint)", [&] {
        ASSERT_TRUE(call("disconnect_vpn"));
        next_server_elsewhere();
        connect_whole("de-1");
    });
    expect_only_the_endpoint(phase("after the switch", [] {}), "after the switch");

    ASSERT_TRUE(call("disconnect_vpn"));
    EXPECT_EQ(snapshot(), before);
    EXPECT_GT(traffic.rounds(), 0);
}

TEST_F(SimLeaks, WithoutTheKillSwitchTheSystemsQueriesGoOnlyToTheTunnelsResolver)
{
    boot_counted();
    TrafficGenerator traffic(system_resolvers);
    ASSERT_TRUE(call("connect_vpn", connect_args(false)));
    ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
    auto seen = phase("connected, no kill switch", [] {});
    EXPECT_EQ(seen.dns, 0u) << describe(seen);
    EXPECT_GT(seen.tunnel_dns, 0u) << describe(seen);
    for (const char* name : {"Wi-Fi", "USB 10/100/1000 LAN"})
        EXPECT_EQ(dns_servers(name), std::vector<std::string>{tunnel_resolver}) << name;
    ASSERT_TRUE(call("disconnect_vpn"));
}

} // namespace
} // namespace tarvex::sim
