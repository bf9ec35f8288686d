// Faults during a session on the simulated macOS: the daemon dies under a live tunnel, or
// the application itself is killed part way through a connect or a disconnect. Whatever
// died, the page learns it from the health check or the next start, and a disconnect
// still puts routes, resolvers, the packet filter and the tunnel's files back as they were.
#include "common/async.hpp"
#include "tests/sim/sim_fixture.hpp"

#include "vpn/macos/probes.hpp"
#include "vpn/tunnel.hpp"

#include <asio/post.hpp>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using tarvex::run_blocking;
namespace tarvex::sim {
namespace {

class DaemonFault : public SimTest {
protected:
    void kill_daemon_mid_session(bool kill_switch)
    {
        boot();
        const Snapshot before = snapshot();
        ASSERT_TRUE(call("connect_vpn", connect_args(kill_switch)));
        ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
        ASSERT_EQ(call("check_connection_health").value(), json(true));

        ASSERT_TRUE(kill_daemon());
        // The health poll turns false and the flag the page reads follows it.
        ASSERT_TRUE(wait_until([&] { return call("check_connection_health").value() == json(false); }, 5s));
        EXPECT_EQ(call("get_connection_status").value(), json(false));

        EXPECT_EQ(call("disconnect_vpn").value(), json(nullptr));
        EXPECT_FALSE(daemon_running());
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(call("get_connection_status").value(), json(false));
    }
};

TEST_F(DaemonFault, KilledDuringASessionThenDisconnectRestoresEverything) { kill_daemon_mid_session(false); }

TEST_F(DaemonFault, KilledUnderTheKillSwitchThenDisconnectRestoresEverything) { kill_daemon_mid_session(true); }

// The application killed with SIGKILL at one step of a command: the command runs in a
// forked copy of this process (inside the same simulated machine, with its own executor),
// which is killed once the step is reached.
class AppKilled : public SimTest {
protected:
    struct Step {
        const char* name;
        std::function<bool()> reached;
    };

    void kill_app_at(const char* name, const Step& step)
    {
        const json args = std::string_view(name) == "connect_vpn" ? connect_args() : json::object();
        EXPECT_TRUE(run_killed_at(name, args, step.reached)) << "step not reached: " << step.name;
    }

    // What the root side left running settles: the detached setup script ends, and a
    // teardown that was under way finishes.
    static void wait_for_quiet()
    {
        Snapshot last = snapshot();
        for (int i = 0; i < 40; i++) {
            std::this_thread::sleep_for(500ms);
            Snapshot now = snapshot();
            const bool setup_running = setup_log().find("=== Setup") != std::string::npos
                && setup_log().find("=== Setup complete ===") == std::string::npos;
            if (now == last && !setup_running)
                return;
            last = now;
        }
    }

    // The next start: its flag is the liveness probe's answer, as at start-up. Connected
    // means the whole tunnel is up; not connected means nothing of it is left.
    void expect_whole_state_at_next_start(const Snapshot& before, const char* step)
    {
        wait_for_quiet();
        // As the application does it: as the user (whose private directories it may remove).
        std::promise<bool> at_start;
        asio::post(*pool, [&] { at_start.set_value(vpn::tunnel_alive_at_start(context->tunnel)); });
        const bool connected = at_start.get_future().get();
        write_connected(data, connected);
        if (connected) {
            EXPECT_TRUE(daemon_running()) << step;
            const std::string routes = ipv4_routes();
            EXPECT_NE(routes.find("0.0.0.0/1 dev utun99"), std::string::npos) << step << "\n" << routes;
            EXPECT_NE(routes.find("128.0.0.0/1 dev utun99"), std::string::npos) << step << "\n" << routes;
            EXPECT_EQ(dns_servers("Wi-Fi"), std::vector<std::string>{"198.18.0.53"}) << step;
            EXPECT_EQ(call("get_connection_status").value(), json(true)) << step;
            EXPECT_EQ(call("check_connection_health").value(), json(true)) << step;
            ASSERT_TRUE(call("disconnect_vpn")) << step;
        } else {
            EXPECT_FALSE(daemon_running()) << step;
            EXPECT_EQ(call("get_connection_status").value(), json(false)) << step;
        }
        EXPECT_EQ(snapshot(), before) << step << (connected ? " (after the disconnect)" : " (never connected)");
    }
};

TEST_F(AppKilled, AtEachStepOfAConnectTheNextStartIsWhole)
{
    boot();
    const Snapshot before = snapshot();
    SimService& svc = *service;
    const Step steps[] = {
        {"connect request sent", [&svc] { return !service_log(svc).connect_bodies.empty(); }},
        {"setup script launched", [] { return daemon_starts() > 0; }},
        {"interface up", [] { return run_blocking(vpn::macos::check_tunnel_alive()); }},
        {"setup complete", [] { return setup_log().find("=== Setup complete ===") != std::string::npos; }},
    };
    for (const auto& step : steps) {
        clear_log(svc);
        std::error_code ignored;
        fs::remove(tunnel_state_dir / "setup.log", ignored);
        fs::remove(state_dir / "boringtun.starts", ignored);
        kill_app_at("connect_vpn", step);
        expect_whole_state_at_next_start(before, step.name);
    }
}

TEST_F(AppKilled, AtEachStepOfADisconnectTheNextStartIsWhole)
{
    boot();
    const Snapshot before = snapshot();
    const Step steps[] = {
        {"teardown started", [] { return !sudo_outcomes().empty(); }},
        {"daemon stopped", [] { return !daemon_running(); }},
        {"routes restored", [] { return ipv4_routes().find("utun99") == std::string::npos; }},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(call("connect_vpn", connect_args())) << step.name;
        ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
        std::error_code ignored;
        fs::remove(state_dir / "sudo.outcomes", ignored);
        kill_app_at("disconnect_vpn", step);
        expect_whole_state_at_next_start(before, step.name);
    }
}

} // namespace
} // namespace tarvex::sim
