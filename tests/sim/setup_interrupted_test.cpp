// A disconnect that arrives while the setup script still runs, and the packet filter
// touched only when this application loaded the kill switch, on the simulated macOS.
#include "tests/sim/sim_fixture.hpp"

namespace tarvex::sim {
namespace {

const std::string cancelled_text =
    "The connection was cancelled: the tunnel was disconnected while it was being set up";

// The setup is held at a point by the stand-in that reaches it first (see tools/lib/sim-hold).
void hold_setup_at(const char* point)
{
    fs::remove(state_dir / "held");
    set_setting("hold", point);
}

bool setup_held() { return fs::exists(state_dir / "held"); }

std::vector<std::string> pf_calls() { return lines_starting_with(read_text(state_dir / "pf" / "calls"), ""); }

TEST_F(SimTest, DisconnectAtEachStepOfSetupRestoresEverythingAndTheNextConnectWorks)
{
    boot();
    context->tunnel.activation_limit = 25s;
    const Snapshot before = snapshot();
    struct Step {
        const char* name;
        const char* hold;
    };
    const Step steps[] = {
        {"before the daemon", "daemon"},
        {"after the daemon", "route-get"},
        {"after routes", "set-dns"},
        {"after DNS", "pf-load"},
        {"after the kill switch", "pf-loaded"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        hold_setup_at(step.hold);
        auto connecting = call_async("connect_vpn", connect_args(true));
        ASSERT_TRUE(wait_until(setup_held, 20s)) << setup_log();
        fs::remove(state_dir / "hold");

        EXPECT_EQ(call("disconnect_vpn").value(), json(nullptr));
        // Up before the disconnect (the interface came first), or cancelled by it: never
        // reported as up after it.
        auto connected = connecting.get();
        if (!connected) {
            EXPECT_EQ(connected.error(), cancelled_text);
        }
        EXPECT_EQ(call("get_connection_status").value(), json(false));
        EXPECT_FALSE(daemon_running());
        EXPECT_EQ(call("check_connection_health").value(), json(false));
        EXPECT_EQ(snapshot(), before) << setup_log();
        EXPECT_EQ(setup_log().find("=== Setup complete ==="), std::string::npos) << "the setup ran on";

        auto again = call("connect_vpn", connect_args(true));
        ASSERT_TRUE(again) << again.error();
        ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
        EXPECT_TRUE(ping(tunnel_peer, 2)) << "no traffic through the next tunnel";
        ASSERT_TRUE(call("disconnect_vpn"));
        EXPECT_EQ(snapshot(), before);
    }
}

// With no record that this application loaded the kill switch, no teardown touches pf:
// a user's own firewall stays as the user set it.
TEST_F(SimTest, PfIsTouchedOnlyWhenTheKillSwitchWasLoadedByUs)
{
    struct Case {
        const char* name;
        bool pf_enabled_before;
        bool connect;
        bool kill_switch;
        bool pf_touched;
    };
    const Case cases[] = {
        {"teardown alone, pf enabled by the user", true, false, false, false},
        {"teardown alone, pf disabled", false, false, false, false},
        {"tunnel without kill switch, pf enabled by the user", true, true, false, false},
        {"tunnel with kill switch, pf enabled by the user", true, true, true, true},
        {"tunnel with kill switch, pf disabled", false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineOptions options;
        options.pf_enabled_before = c.pf_enabled_before;
        boot(options);
        const Snapshot before = snapshot();
        fs::remove(state_dir / "pf" / "calls");
        if (c.connect) {
            ASSERT_TRUE(call("connect_vpn", connect_args(c.kill_switch)));
            ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
        }
        const auto calls_before_teardown = pf_calls();
        ASSERT_TRUE(call("disconnect_vpn"));
        auto calls = pf_calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls_before_teardown.size()));
        std::vector<std::string> expected;
        if (c.pf_touched) {
            expected.push_back("-f /etc/pf.conf");
            if (!c.pf_enabled_before)
                expected.push_back("-d");
        }
        EXPECT_EQ(calls, expected);
        const Snapshot after = snapshot();
        EXPECT_EQ(after.pf_enabled, before.pf_enabled);
        EXPECT_EQ(after.pf_source, before.pf_source);
        EXPECT_EQ(after.pf_kernel_rules, before.pf_kernel_rules);
        if (c.connect) { // a teardown with no records at all resets the resolvers (see kill_switch_test)
            EXPECT_EQ(after, before);
        }
        TearDown();
    }
}

// The setup goes on when the interface is up, so the failure shows in its log and exit,
// never as "Kill switch enabled"; the teardown still puts pf back.
TEST_F(SimTest, FailedPfctlIsLoggedAsAFailureNeverAsEnabled)
{
    boot();
    const Snapshot before = snapshot();
    set_setting("pfctl_mode", "fail");

    EXPECT_FALSE(call("connect_vpn", connect_args(true))) << "a connect whose kill switch failed is no connect";
    ASSERT_TRUE(wait_until([] { return setup_log().find("ERROR: kill switch not enabled: pfctl failed\n") != std::string::npos; }, 20s))
        << setup_log();
    EXPECT_EQ(setup_log().find("Kill switch enabled"), std::string::npos) << setup_log();
    EXPECT_EQ(setup_log().find("=== Setup complete ==="), std::string::npos) << setup_log();
    EXPECT_FALSE(pf_state().enabled);
    // The failed connect took the tunnel down itself.
    EXPECT_EQ(snapshot(), before);

    fs::remove(state_dir / "pfctl_mode");
    ASSERT_TRUE(call("connect_vpn", connect_args(true)));
    ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
    EXPECT_NE(setup_log().find("Kill switch enabled"), std::string::npos);
    EXPECT_TRUE(pf_state().kernel_rules);
    ASSERT_TRUE(call("disconnect_vpn"));
    EXPECT_EQ(snapshot(), before);
}

} // namespace
} // namespace tarvex::sim
