// Packets that leave the client namespace beside the tunnel, counted on the wire (the
// peer's end of the veth, before any filter) while applications keep sending DNS
// queries, TCP, UDP and ICMP in both IP families. Through a session with the kill switch:
// connect, a reconnect, a switch to a server behind another endpoint, the daemon's death
// and the start after the application was killed. While the application shows the
// tunnel up, only the endpoint's UDP flow may cross; without the kill switch the system's
// queries reach only the tunnel's resolver, through the tunnel.
#include "tests/linux/linux_machine.hpp"
#include "tests/sim/wire_counts.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace tarvex::linux_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using sim::WireCounts;

const char* const second_endpoint_host = "198.18.0.3";

// The resolvers the machine's stub resolver sends to now.
std::vector<std::string> system_resolvers()
{
    std::vector<std::string> servers;
    std::ifstream in("/etc/resolv.conf");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("nameserver "))
            servers.push_back(line.substr(11));
    return servers;
}

class LinuxLeaks : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine = boot_machine();
        run_in_peer({"ip", "address", "add", std::string(second_endpoint_host) + "/24", "dev", "eth0"});
        sim::install_wire_counters({"198.18.0.1:51820", std::string(second_endpoint_host) + ":51820"});
        std::lock_guard guard(machine.service->lock);
        machine.service->usual.body["config_string"] = client_config(machine, sim::tunnel_resolver);
        before = network_snapshot();
    }
    void TearDown() override { take_down_and_shutdown(machine); }
    json connect(const std::string& server, bool kill_switch)
    {
        return app_call(machine, "connect_vpn", json{{"serverId", server}, {"killSwitch", kill_switch}});
    }
    // The next connect gets the configuration of a server behind the second endpoint.
    void next_server_elsewhere()
    {
        std::string config = client_config(machine, sim::tunnel_resolver);
        config.replace(config.find("198.18.0.1:"), 10, second_endpoint_host);
        sim::script_replies(*machine.service, {{200, json{{"config_string", config}, {"server", {{"id", "de-1"}}}}}});
    }
    // Counts what crossed while action ran and for a second after it, with traffic going on.
    WireCounts phase(const std::string& name, const std::function<void()>& action)
    {
        sim::reset_wire_counts();
        action();
        std::this_thread::sleep_for(1s);
        WireCounts seen = sim::wire_counts();
        std::printf("[wire] %-34s %s\n", name.c_str(), sim::describe(seen).c_str());
        RecordProperty("wire: " + name, sim::describe(seen));
        return seen;
    }

    Machine machine;
    std::string before;
};

TEST_F(LinuxLeaks, WithTheKillSwitchOnlyTheEndpointFlowCrossesTheWire)
{
    // Applications that remember the machine's own resolver query it directly, too.
    sim::TrafficGenerator traffic([] {
        auto r = system_resolvers();
        r.push_back("198.18.0.1");
        r.push_back("fd00:18::1");
        return r;
    });
    auto expect_only_the_endpoint = [](const WireCounts& seen, const std::string& name) {
        EXPECT_EQ(seen.leaked(), 0u) << name << ": " << sim::describe(seen);
        EXPECT_GT(seen.endpoint, 0u) << name;
        EXPECT_GT(seen.tunnel_dns, 0u) << name << ": the system's queries do not reach the tunnel's resolver";
    };

    // From disconnected: what leaves before the tunnel is up is not protected yet.
    phase("connect", [&] { ASSERT_TRUE(connect("nl-1", true).contains("ok")); });
    expect_only_the_endpoint(phase("connected, after a second", [] {}), "connected");

    // A connect over the live tunnel rebuilds it under the kill switch: nothing beside the
    // endpoint's flow crosses while it does, whichever endpoint the new server has.
    auto reconnect = phase("reconnect (connect again)", [&] {
        sim::script_replies(*machine.service, {{409, json{{"error", "Already connected"}}}});
        ASSERT_TRUE(connect("nl-1", true).contains("ok"));
    });
    EXPECT_EQ(reconnect.leaked(), 0u) << sim::describe(reconnect);
    expect_only_the_endpoint(phase("after the reconnect", [] {}), "after the reconnect");

    auto change = phase("server switch (other endpoint)", [&] {
        next_server_elsewhere();
        ASSERT_TRUE(connect("de-1", true).contains("ok"));
    });
    EXPECT_EQ(change.leaked(), 0u) << sim::describe(change);
    expect_only_the_endpoint(phase("after the switch", [] {}), "after the switch");

    // The daemon dies: the kill switch keeps holding, nothing reaches the resolver.
    WireCounts after_death = phase("daemon killed", [&] {
        for (int pid : tunnel_daemon_pids())
            ::kill(pid, SIGKILL);
        ASSERT_TRUE(wait_until([] { return !fs::exists("/sys/class/net/tarvex0"); }, 5s));
    });
    EXPECT_EQ(after_death.leaked(), 0u) << sim::describe(after_death);

    // The user connects again and the application is killed part way; its helper goes on,
    // and the next start shows the tunnel it finished. The kill switch left holding after
    // the daemon's death stays loaded while the helper rebuilds the tunnel.
    auto killed = phase("reconnect killed, next start", [&] {
        int pid = app_call_started(machine, "connect_vpn", json{{"serverId", "nl-1"}, {"killSwitch", true}});
        wait_until([] { return fs::exists("/sys/class/net/tarvex0"); }, 10s);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(app_call(machine, "start")["ok"], true);
    });
    EXPECT_EQ(killed.leaked(), 0u) << sim::describe(killed);
    expect_only_the_endpoint(phase("after the recovery", [] {}), "after the recovery");

    EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}}));
    EXPECT_EQ(network_snapshot(), before);
    EXPECT_GT(traffic.rounds(), 0);
}

TEST_F(LinuxLeaks, WithoutTheKillSwitchTheSystemsQueriesGoOnlyToTheTunnelsResolver)
{
    sim::TrafficGenerator traffic(system_resolvers);
    ASSERT_TRUE(connect("nl-1", false).contains("ok"));
    auto seen = phase("connected, no kill switch", [] {});
    EXPECT_EQ(seen.dns, 0u) << sim::describe(seen);
    EXPECT_GT(seen.tunnel_dns, 0u) << sim::describe(seen);
    EXPECT_EQ(system_resolvers(), std::vector<std::string>{sim::tunnel_resolver});
    EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}}));
    EXPECT_EQ(network_snapshot(), before);
}

} // namespace
} // namespace tarvex::linux_test
