// The Linux back end end to end: the application's side as "nobody" through the
// dispatcher, the root helper through sudo, a real WireGuard peer in its own namespace.
#include "tests/linux/linux_machine.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace tarvex::linux_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class LinuxTunnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine = boot_machine();
        before = network_snapshot();
    }
    void TearDown() override { take_down_and_shutdown(machine); }
    // A fresh machine (namespaces, helper, service) with polkit and a login session.
    std::string boot_again(const LoginSession& session)
    {
        shutdown_machine(machine);
        machine = boot_machine();
        auto why_not = start_polkit(machine, session);
        before = network_snapshot();
        return why_not;
    }
    static std::string helper_path() { return (helper_dir / "tarvexvpn-helper").string(); }
    json connect(bool kill_switch = false)
    {
        return app_call(machine, "connect_vpn", json{{"serverId", "nl-1"}, {"killSwitch", kill_switch}});
    }
    std::uint64_t downloaded()
    {
        return app_call(machine, "get_connection_stats")["ok"]["download_bytes"].get<std::uint64_t>();
    }

    Machine machine;
    std::string before;
};

TEST_F(LinuxTunnel, ConnectsHandshakesCountsAndDisconnectsLeavingNothingBehind)
{
    auto answer = connect();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["server"]["id"], "nl-1");
    EXPECT_GT(latest_handshake(), 0u) << "connect_vpn returned before the first handshake";
    EXPECT_EQ(app_call(machine, "check_connection_health")["ok"], true);

    // All IPv4 goes through the tunnel: the peer's own tunnel address answers, and so does
    // its other address, which is reached through the tunnel now.
    auto first = downloaded();
    EXPECT_TRUE(ping(tunnel_peer, {}, 3));
    EXPECT_TRUE(ping(outside_host));
    EXPECT_GT(downloaded(), first);
    EXPECT_NE(run({"cat", "/etc/resolv.conf"}).out.find("nameserver 198.18.0.53"), std::string::npos);
    // IPv6 cannot leave outside a tunnel that has none.
    EXPECT_NE(run({"ip", "-6", "route", "show", "table", "51820"}).out.find("blackhole"), std::string::npos);

    EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}}));
    EXPECT_EQ(network_snapshot(), before);
    EXPECT_EQ(app_call(machine, "check_connection_health")["ok"], false);
    EXPECT_EQ(app_call(machine, "get_connection_stats")["ok"], json({{"download_bytes", 0}, {"upload_bytes", 0}}));
    // A second disconnect finds nothing and changes nothing.
    EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}}));
    EXPECT_EQ(network_snapshot(), before);
}

TEST_F(LinuxTunnel, KillSwitchDropsTrafficOutsideTheTunnelUntilDisconnect)
{
    // Without the tunnel, the outside host is reached over the link itself.
    ASSERT_TRUE(ping(outside_host, "en0"));
    auto answer = connect(true);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();

    auto leaked = peer_leaked_packets();
    EXPECT_FALSE(ping(outside_host, "en0", 2)) << "traffic left beside the tunnel";
    EXPECT_EQ(peer_leaked_packets(), leaked);
    EXPECT_TRUE(ping(tunnel_peer));

    EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}}));
    EXPECT_EQ(network_snapshot(), before);
    EXPECT_TRUE(ping(outside_host, "en0"));
}

// One table of hostile requests straight to the helper: each is refused with a reason
// and nothing changes.
TEST_F(LinuxTunnel, HelperRefusesHostileRequestsAndChangesNothing)
{
    const std::string key = machine.client_private_key;
    const std::string pub = machine.peer_public_key;
    auto up = [&](const std::string& extra_or_replacement, const std::string& replace = {}) {
        std::string text = "verb=up\ninterface=tarvex0\nprivate_key=" + key + "\npublic_key=" + pub +
            "\nendpoint=198.18.0.1:51820\naddress=100.64.0.2/32\nallowed_ip=0.0.0.0/0\ndns=198.18.0.53\nkill_switch=no\n";
        if (!replace.empty())
            text.replace(text.find(replace), replace.size(), extra_or_replacement);
        else
            text += extra_or_replacement;
        return text;
    };
    struct Case {
        std::string name;
        std::string request;
    };
    const std::vector<Case> cases{
        {"newline injected into a value", up("dns=198.18.0.53\nPostUp=touch /tmp/owned\n", "dns=198.18.0.53\n")},
        {"unknown key", up("table=main\n")},
        {"foreign interface", up("interface=eth0\n", "interface=tarvex0\n")},
        {"second interface line", up("interface=tarvex0\n")},
        {"space in a value", up("interface=tarvex0 \n", "interface=tarvex0\n")},
        {"carriage return", up("kill_switch=no\r\n", "kill_switch=no\n")},
        {"NUL byte", up(std::string("dns=198.18.0.53\0\n", 17), "dns=198.18.0.53\n")},
        {"key too short", up("private_key=" + key.substr(4) + "\n", "private_key=" + key + "\n")},
        {"key not base64", up("public_key=" + std::string(43, '!') + "=\n", "public_key=" + pub + "\n")},
        {"key of 33 bytes", up("public_key=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n", "public_key=" + pub + "\n")},
        {"endpoint without port", up("endpoint=198.18.0.1\n", "endpoint=198.18.0.1:51820\n")},
        {"endpoint port 0", up("endpoint=198.18.0.1:0\n", "endpoint=198.18.0.1:51820\n")},
        {"endpoint port too big", up("endpoint=198.18.0.1:65536\n", "endpoint=198.18.0.1:51820\n")},
        {"endpoint with shell text", up("endpoint=$(reboot):51820\n", "endpoint=198.18.0.1:51820\n")},
        {"endpoint IPv6 unbracketed", up("endpoint=fd00::1:51820\n", "endpoint=198.18.0.1:51820\n")},
        {"address without prefix", up("address=100.64.0.2\n", "address=100.64.0.2/32\n")},
        {"address prefix too long", up("address=100.64.0.2/33\n", "address=100.64.0.2/32\n")},
        {"dns not an address", up("dns=resolver.example\n", "dns=198.18.0.53\n")},
        {"kill switch not yes or no", up("kill_switch=1\n", "kill_switch=no\n")},
        {"oversized request", up("dns=198.18.0.53\n" + std::string(5000, '#') + "\n", "dns=198.18.0.53\n")},
        {"missing last line feed", up("kill_switch=no", "kill_switch=no\n")},
        {"verb not first", "interface=tarvex0\nverb=down\n"},
        {"unknown verb", "verb=exec\ninterface=tarvex0\n"},
        {"up keys on down", "verb=down\ninterface=tarvex0\nendpoint=198.18.0.1:51820\n"},
        {"empty request", ""},
        {"incomplete up", "verb=up\ninterface=tarvex0\n"},
    };
    for (const auto& c : cases) {
        auto r = run({helper_path()}, c.request);
        EXPECT_NE(r.exit_code, 0) << c.name;
        EXPECT_TRUE(r.err.starts_with("tarvexvpn-helper: ")) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line, got " << r.err;
        EXPECT_EQ(network_snapshot(), before) << c.name;
    }
    EXPECT_FALSE(fs::exists("/tmp/owned"));
    // The same table as a well-formed request is accepted, so the refusals are about the
    // faults and not about the rest.
    auto good = run({helper_path()}, up(""));
    EXPECT_EQ(good.exit_code, 0) << good.err;
}

// The application killed at several points of a connect: the next start leaves the
// machine as before, or connected and shown so; a disconnect then restores it.
TEST_F(LinuxTunnel, StartAfterAKilledConnectRecoversOrShowsTheTunnel)
{
    for (auto delay : {0ms, 30ms, 80ms, 200ms, 600ms}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms");
        int pid = app_call_started(machine, "connect_vpn", json{{"serverId", "nl-1"}, {"killSwitch", true}});
        std::this_thread::sleep_for(delay);
        // The application and whatever it started (sudo, the helper) die at once.
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        bool alive = app_call(machine, "start")["ok"].get<bool>();
        if (alive)
            EXPECT_EQ(app_call(machine, "check_connection_health")["ok"], true);
        else
            EXPECT_EQ(network_snapshot(), before);
        EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}}));
        EXPECT_EQ(network_snapshot(), before);
    }
}

// The tunnel's resolvers through each of the system's ways, each unpacked into the test's
// mount namespace: in use while connected, and exactly as before after a disconnect, and
// after the start-up recovery that follows a tunnel's death.
TEST_F(LinuxTunnel, SetsTheTunnelsResolversAndRestoresThemExactly)
{
    struct Case {
        std::string name;
        Resolver resolver;
        std::string before;
        std::string connected;
    };
    const std::vector<Case> cases{
        {"systemd-resolved", Resolver::resolved, "", "198.18.0.53 ~. yes"},
        // Debian's resolvconf has no exclusive records: the tunnel's server comes first.
        {"Debian's resolvconf", Resolver::debian_resolvconf, "198.18.0.1", "198.18.0.53 198.18.0.1"},
        {"openresolv", Resolver::openresolv, "198.18.0.1", "198.18.0.53"},
    };
    for (const auto& c : cases) {
        for (bool recovered : {false, true}) {
            SCOPED_TRACE(c.name + (recovered ? ", recovered at start-up" : ", disconnected"));
            shutdown_machine(machine);
            machine = boot_machine();
            if (auto why_not = start_resolver(c.resolver); !why_not.empty())
                GTEST_SKIP() << "SKIPPED: " << why_not;
            before = network_snapshot() + resolver_state(c.resolver);
            EXPECT_EQ(resolvers_in_use(c.resolver), c.before);

            auto answer = connect();
            ASSERT_TRUE(answer.contains("ok")) << answer.dump();
            EXPECT_EQ(resolvers_in_use(c.resolver), c.connected);
            if (recovered) {
                // The tunnel dies (its daemon with it); the next start finds the record.
                ASSERT_EQ(run({"ip", "link", "del", "tarvex0"}).exit_code, 0);
                EXPECT_EQ(app_call(machine, "start"), json({{"ok", false}}));
            } else {
                EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}}));
            }
            EXPECT_EQ(network_snapshot() + resolver_state(c.resolver), before);
            EXPECT_EQ(resolvers_in_use(c.resolver), c.before);
        }
    }
}

// The helper's start through the real pkexec and polkitd, decided by the packaged action's
// defaults for a local login session: an active one is allowed without asking; an
// inactive one needs an administrator. Without an agent polkit refuses, and only a sudo
// rule for the helper still allows it; a dismissed dialog is the user's no, with the
// page's cancelled-dialog text and no try through sudo.
TEST_F(LinuxTunnel, StartsTheHelperThroughPolkitOrTheSudoRuleOnly)
{
    for (const char* program : {"/usr/lib/polkit-1/polkitd", "/usr/bin/pkexec"})
        if (!fs::exists(program))
            GTEST_SKIP() << "SKIPPED: " << program << " is not installed";
    const json refused{{"error", "Not authorised to manage the VPN tunnel: the system's policy (polkit action "
                                 "com.tarvexvpn.app.helper) refused the helper, and no sudo rule allows it"}};
    const json cancelled{{"error", "execution error: User canceled. (-128)"}};
    struct Case {
        std::string name;
        LoginSession session;
        json error; // null: connects
    };
    const std::vector<Case> cases{
        {"active session: allowed without asking", {.active = true}, nullptr},
        {"inactive session, no agent: refused", {.active = false}, refused},
        {"inactive session, no agent: the sudo rule allows it", {.active = false, .sudo_rule = true}, nullptr},
        {"inactive session, dialog dismissed: no try through sudo",
            {.active = false, .dismissing_agent = true, .sudo_rule = true}, cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto why_not = boot_again(c.session);
        ASSERT_EQ(why_not, "");
        auto answer = connect();
        EXPECT_EQ(agent_requests(), c.session.dismissing_agent ? "dismissed com.tarvexvpn.app.helper\n" : "");
        if (!c.error.is_null()) {
            EXPECT_EQ(answer, c.error);
            EXPECT_EQ(network_snapshot(), before);
            continue;
        }
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        EXPECT_GT(latest_handshake(), 0u);
        EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}}));
        EXPECT_EQ(network_snapshot(), before);
    }
}

} // namespace
} // namespace tarvex::linux_test
