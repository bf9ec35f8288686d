// The simulation itself: the stand-ins must refuse to act outside the test's namespace,
// and the pf stand-in must make the kernel drop what the rules block, or the tunnel
// tests would prove nothing.
#include "common/process.hpp"
#include "tests/sim/sim_fixture.hpp"

#include <fcntl.h>
#include <sched.h>
#include <thread>

namespace tarvex::sim {
namespace {

// Runs argv from a thread that is back in the namespace the test started in.
ProcessOutput run_in_host_namespace(const Machine& m, const std::vector<std::string>& argv)
{
    // The result stays default-constructed if setns fails or the process cannot be started, so the
    // caller's exit-code check fails.
    ProcessOutput out;
    // setns changes only the calling thread's network namespace, so a separate thread is used and
    // the test's own thread stays in the client namespace.
    std::thread t([&] {
        if (setns(m.host_netns, CLONE_NEWNET) != 0)
            return;
        auto r = run_process(argv);
        if (r)
            out = *r;
    });
    t.join();
    return out;
}

const char* const kill_switch_rules = "block drop all\npass on lo0 all\npass on utun99 all\n"
                                      "pass out proto udp to 198.18.0.1 port 51820\n"
                                      "pass in proto udp from 198.18.0.1 port 51820\n"
                                      "pass out on utun99 all\npass in on utun99 all\n";

TEST_F(SimTest, StandInsRefuseOutsideTheTestNamespace)
{
    boot();
    // Each call runs from the host namespace and must exit 97 and say "refusing"; the checks after
    // the loop show that pf, DNS, the daemon and the dialog log still hold their boot state.
    const std::vector<std::vector<std::string>> calls{
        {"pfctl", "-e", "-f", "/etc/pf.conf"},
        {"route", "-n", "add", "-net", "0.0.0.0/1", "-interface", "utun99"},
        {"networksetup", "-setdnsservers", "Wi-Fi", "empty"},
        {"ifconfig", "utun99", "inet", "100.64.0.2", "100.64.0.2", "netmask", "255.255.255.255", "up"},
        {"sudo", "-n", "true"},
        {"osascript", "-e", "do shell script \"true\" with administrator privileges"},
        {"boringtun", "utun99", "--foreground"},
    };
    for (const auto& argv : calls) {
        auto out = run_in_host_namespace(machine, argv);
        EXPECT_EQ(out.exit_code, 97) << argv[0];
        EXPECT_NE(out.err.find("refusing"), std::string::npos) << argv[0] << ": " << out.err;
    }
    EXPECT_FALSE(pf_state().enabled);
    // These two servers are what boot sets for Wi-Fi, so an unchanged list shows networksetup did
    // nothing.
    EXPECT_EQ(dns_servers("Wi-Fi"), (std::vector<std::string>{"198.18.0.53", "198.18.0.54"}));
    EXPECT_EQ(daemon_starts(), 0);
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(SimTest, PfStandInDropsWhatTheKillSwitchRulesBlock)
{
    boot();
    std::ofstream("/tmp/kill.conf") << kill_switch_rules;
    reset_peer_counters();
    ASSERT_TRUE(tcp_connects(outside_host, 22, 1s) || true); // nothing listens; the SYN still leaves
    ASSERT_GT(peer_counters().leaked_packets, 0u) << "the observer must see unfiltered traffic";

    // pfctl prints nothing when the file loads and pf is enabled.
    ASSERT_EQ(run({"pfctl", "-e", "-f", "/tmp/kill.conf"}), "");
    auto pf = pf_state();
    EXPECT_TRUE(pf.enabled);
    EXPECT_EQ(pf.source, "/tmp/kill.conf");
    EXPECT_TRUE(pf.kernel_rules);

    // With the rules loaded, TCP to both hosts, UDP to the wrong host or port and ping must all be
    // dropped; only the single datagram to the peer on 51820 passes, giving 0 leaked and 1
    // endpoint packet.
    reset_peer_counters();
    EXPECT_FALSE(tcp_connects(outside_host, 22, 300ms));
    EXPECT_FALSE(tcp_connects(peer_host, 22, 300ms));
    udp_send(outside_host, 51820, 100);
    udp_send(peer_host, 53, 100);
    EXPECT_FALSE(ping(peer_host));
    udp_send(peer_host, 51820, 100);
    auto seen = peer_counters();
    EXPECT_EQ(seen.leaked_packets, 0u);
    EXPECT_EQ(seen.endpoint_packets, 1u);

    // Disabling pf takes the mirrored rules out of the kernel, so ping works again.
    run({"pfctl", "-d"});
    EXPECT_FALSE(pf_state().kernel_rules);
    EXPECT_TRUE(ping(peer_host));
}

TEST_F(SimTest, PfStandInRejectsRulesItCannotMirror)
{
    boot();
    std::ofstream("/tmp/odd.conf") << "block drop all\npass quick on lo0 all\n";
    auto r = run_process({"pfctl", "-e", "-f", "/tmp/odd.conf"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_NE(r->err.find("not loaded"), std::string::npos);
    EXPECT_FALSE(pf_state().kernel_rules);
}

TEST_F(SimTest, OsascriptUnescapesLikeAppleScriptAndCancels)
{
    boot();
    // do shell script "printf '%s' \"a\\b\"" → printf '%s' "a\b"
    auto r = run_process({"osascript", "-e",
        "do shell script \"printf '%s' \\\"a\\\\\\\\b\\\"\" with administrator privileges"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0) << r->err;
    EXPECT_EQ(r->out, "a\\b\n");
    ASSERT_EQ(dialogs().size(), 1u);
    // The dialog log keeps the script text after one level of AppleScript unescaping, which still
    // has two backslashes.
    EXPECT_EQ(dialogs()[0], "printf '%s' \"a\\\\b\"");

    // In cancel mode the dialog is still shown and counted, but the command never runs and
    // osascript fails with -128.
    set_setting("osascript_mode", "cancel");
    r = run_process({"osascript", "-e", "do shell script \"touch /tmp/ran\" with administrator privileges"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_NE(r->err.find("execution error: User canceled. (-128)"), std::string::npos) << r->err;
    EXPECT_FALSE(fs::exists("/tmp/ran"));
    EXPECT_EQ(dialogs().size(), 2u);
}

TEST_F(SimTest, SudoHonoursOnlyASafeDropIn)
{
    boot();
    // In rules mode, sudo -n without a matching drop-in rule asks for a password.
    set_setting("sudo_mode", "rules");
    std::ofstream("/run/allowed.sh") << "#!/bin/bash\necho allowed\n";
    fs::permissions("/run/allowed.sh", fs::perms::owner_all);
    auto sudo = [](const std::string& cmd) { return run_process({"sudo", "-n", cmd}).value(); };
    EXPECT_EQ(sudo("/run/allowed.sh").err, "sudo: a password is required\n");

    std::ofstream("/etc/sudoers.d/tarvexvpn") << "root ALL=(root) NOPASSWD: /run/other, /run/allowed.sh\n";
    // The others-write bit makes sudo ignore the whole drop-in.
    fs::permissions("/etc/sudoers.d/tarvexvpn", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_write);
    EXPECT_EQ(sudo("/run/allowed.sh").exit_code, 1) << "a drop-in writable by others is ignored";

    // At 0440 the rule is honoured, but only for the commands it lists; true and bash are still
    // refused.
    fs::permissions("/etc/sudoers.d/tarvexvpn", fs::perms::owner_read | fs::perms::group_read);
    auto ok = sudo("/run/allowed.sh");
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "allowed\n");
    EXPECT_EQ(sudo("true").exit_code, 1);
    EXPECT_EQ(sudo("bash").exit_code, 1);

    // "" after a command allows it only without arguments.
    std::ofstream("/etc/sudoers.d/tarvexvpn") << "root ALL=(root) NOPASSWD: /run/allowed.sh \"\"\n";
    // With "" after the command, the bare command runs, while the same command with -x is refused.
    EXPECT_EQ(sudo("/run/allowed.sh").exit_code, 0);
    EXPECT_EQ(run_process({"sudo", "-n", "/run/allowed.sh", "-x"}).value().exit_code, 1);
}

} // namespace
} // namespace tarvex::sim
