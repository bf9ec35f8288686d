// The probes that read through system calls beside the forms that start a process, on the
// simulated machine: both see the same interface and the same daemon socket, as the user
// who runs the client, and must answer alike in every state of the tunnel.
#include "common/async.hpp"
#include "tests/sim/sim_fixture.hpp"

#include "vpn/macos/probes.hpp"

using tarvex::run_blocking;
namespace tarvex::sim {
namespace {

using namespace tarvex::vpn::macos;

// Counters move with keep-alives; compare the process form with two system-call reads
// around it that agree with each other.
void expect_same_counters(const char* state)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        auto before = run_blocking(get_wg_transfer());
        auto by_process = get_wg_transfer_by_process();
        auto after = run_blocking(get_wg_transfer());
        bool steady = before.has_value() == after.has_value()
            && (!before || (before->received == after->received && before->sent == after->sent));
        if (!steady)
            continue;
        ASSERT_EQ(before.has_value(), by_process.has_value()) << state;
        if (before) {
            EXPECT_EQ(before->received, by_process->received) << state;
            EXPECT_EQ(before->sent, by_process->sent) << state;
        }
        return;
    }
    ADD_FAILURE() << state << ": the counters never held still for one comparison";
}

TEST_F(SimTest, SystemCallProbesAnswerLikeTheProcessForms)
{
    boot();
    EXPECT_EQ(interface_up_by_system_call(), run_blocking(check_tunnel_alive())) << "no tunnel";
    EXPECT_FALSE(interface_up_by_system_call());
    expect_same_counters("no tunnel");

    ASSERT_TRUE(call("connect_vpn", connect_args())) << "connect";
    ASSERT_TRUE(wait_for_setup_end(20s));
    EXPECT_TRUE(interface_up_by_system_call());
    EXPECT_EQ(interface_up_by_system_call(), run_blocking(check_tunnel_alive())) << "tunnel up";
    ASSERT_TRUE(ping(tunnel_peer, 3, 500));
    expect_same_counters("tunnel up, after traffic");
    ASSERT_TRUE(run_blocking(get_wg_transfer()));
    EXPECT_GT(run_blocking(get_wg_transfer())->sent, 0u);

    (void)call("disconnect_vpn");
    EXPECT_FALSE(daemon_running());
    EXPECT_EQ(interface_up_by_system_call(), run_blocking(check_tunnel_alive())) << "after disconnect";
    expect_same_counters("after disconnect");
}

} // namespace
} // namespace tarvex::sim
