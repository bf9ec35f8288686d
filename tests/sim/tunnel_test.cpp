// The tunnel brought up and down through the command dispatcher, on the simulated macOS
// with a real WireGuard peer.
#include "tests/sim/isolation.hpp"
#include "tests/sim/sim_fixture.hpp"

#include "common/base64.hpp"
#include "common/process.hpp"
#include "vpn/macos/root_command.hpp"
#include "vpn/macos/scripts.hpp"

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace tarvex::sim {
namespace {

// connect_vpn returns this prefix followed by the setup log when the tunnel does not come up in
// time.
const std::string timeout_prefix = "Тоннель не поднялся за 30 секунд. Лог: ";

vpn::macos::HelperPaths helpers() { return vpn::macos::helper_paths(helper_dir.string()); }

// How many times a teardown text ran: each deletes the second catch-all route once.
int teardown_runs()
{
    // The already-connected test removes route.calls before each case, so this count covers one
    // case only.
    return static_cast<int>(lines_starting_with(read_text(state_dir / "route.calls"), "-n delete -net 128.0.0.0/1").size());
}

TEST_F(SimTest, PasswordlessConnectCarriesTrafficAndDisconnectRestoresEverything)
{
    boot();
    // Taken before connect and compared after disconnect to prove the machine's state is fully
    // restored.
    const Snapshot before = snapshot();

    auto reply = call("connect_vpn", connect_args());
    ASSERT_TRUE(reply) << reply.error() << "\n" << setup_log();
    // The service's reply body comes back to the caller unchanged.
    EXPECT_EQ(*reply, service->usual.body);
    EXPECT_EQ(call("get_connection_status").value(), json(true));
    EXPECT_TRUE(dialogs().empty()) << "password-less sudo needs no dialog";

    ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
    EXPECT_NE(setup_log().find("Handshake OK"), std::string::npos) << setup_log();
    EXPECT_EQ(call("check_connection_health").value(), json(true));

    const std::string routes = ipv4_routes();
    // The two /1 routes send all IPv4 through utun99 without replacing the default route, while
    // the host route keeps the endpoint's own packets on en0 instead of in the tunnel.
    EXPECT_NE(routes.find("0.0.0.0/1 dev utun99"), std::string::npos) << routes;
    EXPECT_NE(routes.find("128.0.0.0/1 dev utun99"), std::string::npos) << routes;
    EXPECT_NE(routes.find("198.18.0.1 via 198.18.0.1 dev en0"), std::string::npos) << routes;
    EXPECT_EQ(dns_servers("Wi-Fi"), std::vector<std::string>{"198.18.0.53"});
    // A disabled network service keeps its DNS servers.
    EXPECT_EQ(dns_servers("Thunderbolt Bridge"), std::vector<std::string>{"198.18.0.99"}) << "disabled: untouched";

    auto first = call("get_connection_stats").value();
    ASSERT_TRUE(ping(tunnel_peer, 10, 1000)) << "no traffic through the tunnel";
    auto second = call("get_connection_stats").value();
    // Ten pings with 1000-byte payloads must add at least 10 × 1000 = 10000 bytes to each counter.
    EXPECT_GE(second["upload_bytes"].get<std::uint64_t>(), first["upload_bytes"].get<std::uint64_t>() + 10 * 1000);
    EXPECT_GE(second["download_bytes"].get<std::uint64_t>(), first["download_bytes"].get<std::uint64_t>() + 10 * 1000);

    EXPECT_EQ(call("disconnect_vpn").value(), json(nullptr));
    EXPECT_EQ(call("get_connection_status").value(), json(false));
    EXPECT_FALSE(daemon_running());
    EXPECT_EQ(call("check_connection_health").value(), json(false));
    EXPECT_EQ(snapshot(), before);
    // After disconnect, the stats reset to zero rather than keeping the last tunnel's counters.
    EXPECT_EQ(call("get_connection_stats").value(), (json{{"download_bytes", 0}, {"upload_bytes", 0}}));

    auto log = service_log(*service);
    ASSERT_EQ(log.connect_bodies.size(), 1u);
    // The connect request carries only the server id, plus the session token as a Bearer header.
    EXPECT_EQ(log.connect_bodies[0], (json{{"server_id", "nl-1"}}));
    EXPECT_EQ(log.connect_tokens[0], "Bearer sim-session-token");
    EXPECT_EQ(log.disconnects, 1);
}

TEST_F(SimTest, AdministratorPathInstallsOnlyTheHelpersAndLaterNeedsNoDialog)
{
    boot();
    // In rules mode sudo needs a password, so the first connect must go through the administrator
    // dialog exactly once.
    set_setting("sudo_mode", "rules");
    const Snapshot before = snapshot();

    auto reply = call("connect_vpn", connect_args());
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(dialogs().size(), 1u);

    // Installed with their PATH pinned (see vpn::macos::helper_text).
    const std::string& root_path = context->tunnel.root_path;
    // Each helper must be root-owned with mode 0755, and its text must match helper_text built
    // with the tunnel's root PATH.
    for (const auto& [path, text] :
        {std::pair{helpers().teardown, vpn::macos::helper_text(vpn::macos::full_teardown_script(), root_path)},
            std::pair{helpers().cleanup, vpn::macos::helper_text(vpn::macos::route_cleanup_script(), root_path)}}) {
        auto info = file_info(path);
        ASSERT_TRUE(info.exists) << path;
        EXPECT_EQ(info.uid, 0u) << path;
        EXPECT_EQ(info.mode, 0755u) << path;
        EXPECT_EQ(read_text(path), text) << path;
    }
    auto dir = file_info(helper_dir);
    EXPECT_EQ(dir.uid, 0u);
    // Masking with 022 checks the group-write and others-write bits.
    EXPECT_EQ(dir.mode & 022u, 0u) << "helper directory writable by others";
    auto rule = file_info("/etc/sudoers.d/tarvexvpn");
    ASSERT_TRUE(rule.exists);
    EXPECT_EQ(rule.uid, 0u);
    // The rule must be root-owned 0440, and each helper in it is followed by "", so it may run
    // only without arguments.
    EXPECT_EQ(rule.mode, 0440u);
    EXPECT_EQ(read_text("/etc/sudoers.d/tarvexvpn"),
        std::string(test_user) + " ALL=(root) NOPASSWD: " + helpers().teardown + " \"\", " + helpers().cleanup + " \"\", "
            + helpers().stats + " \"\"\n");

    // The rule lets nothing else through: no shell, no interpreter, no arguments.
    const std::vector<std::vector<std::string>> refused{{"sudo", "-n", "bash", "-c", "true"},
        {"sudo", "-n", "perl", "-e", "1"}, {"sudo", "-n", "true"}, {"sudo", "-n", helpers().teardown, "x"}};
    for (const auto& argv : refused)
        EXPECT_EQ(run_process(argv).value().exit_code, 1) << argv[2];

    ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
    // The commands run as the test user, to whom the daemon's socket (root's) is closed:
    // the counters come through the installed helper and grow with traffic.
    EXPECT_EQ(file_info("/var/run/wireguard/utun99.sock").uid, 0u);
    auto first = call("get_connection_stats").value();
    ASSERT_TRUE(ping(tunnel_peer, 3));
    auto second = call("get_connection_stats").value();
    EXPECT_GT(second["download_bytes"].get<std::uint64_t>(), first["download_bytes"].get<std::uint64_t>());
    EXPECT_GT(second["upload_bytes"].get<std::uint64_t>(), first["upload_bytes"].get<std::uint64_t>());
    EXPECT_EQ(sudo_outcomes().back(), "ran: " + helpers().stats);
    EXPECT_EQ(call("check_connection_health").value(), json(true));

    EXPECT_EQ(call("disconnect_vpn").value(), json(nullptr));
    // Disconnect uses the installed sudo rule, so the dialog count stays at one.
    EXPECT_EQ(dialogs().size(), 1u) << "the disconnect showed a dialog";
    auto outcomes = sudo_outcomes();
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes.back(), "ran: " + helpers().teardown);
    EXPECT_FALSE(daemon_running());
    Snapshot after = snapshot();
    EXPECT_EQ(after, before);
}

TEST_F(SimTest, CancelledDialogReturnsItsTextAndChangesNothing)
{
    boot();
    set_setting("sudo_mode", "rules");
    set_setting("osascript_mode", "cancel");
    const Snapshot before = snapshot();

    auto reply = call("connect_vpn", connect_args(true));
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("User canceled"), std::string::npos) << reply.error();
    // The error ends with osascript's own cancel text.
    EXPECT_TRUE(reply.error().ends_with("execution error: User canceled. (-128)")) << reply.error();
    EXPECT_EQ(dialogs().size(), 1u);
    // After the cancel, no rule, no helper and no daemon exist.
    EXPECT_FALSE(fs::exists("/etc/sudoers.d/tarvexvpn"));
    EXPECT_FALSE(fs::exists(helpers().teardown));
    EXPECT_EQ(daemon_starts(), 0);
    EXPECT_EQ(call("get_connection_status").value(), json(false));
    // The configuration and the launch file hold the private key: their directory is gone.
    Snapshot after = snapshot();
    EXPECT_EQ(after, before);
}

TEST_F(SimTest, AlreadyConnectedTearsDownTellsTheServiceAndRetriesOnce)
{
    // Holds the replies scripted for one connect in order, whether that connect succeeds, and the
    // error expected when it does not.
    struct Case {
        std::vector<Reply> replies;
        bool succeeds;
        std::string error;
    };
    // The first case's mixed-case text must still count as already connected, and the retry gets
    // the usual reply. A second 409 fails with its own text, while a 500 on the retry gives
    // "Connection failed".
    const std::vector<Case> cases{
        {{{409, {{"error", "Already CONNECTED on another device"}}}}, true, ""},
        {{{409, {{"error", "already connected"}}}, {409, {{"error", "already connected"}}}}, false, "already connected"},
        {{{409, {{"error", "already connected"}}}, {500, {{"detail", "x"}}}}, false, "Connection failed"},
    };
    boot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replies.back().body.dump());
        // Clearing the route calls and the service log makes each case's counts start from zero.
        fs::remove(state_dir / "route.calls");
        clear_log(*service);
        script_replies(*service, c.replies);

        auto reply = call("connect_vpn", connect_args());
        auto log = service_log(*service);
        // Every case shows exactly one retry: connect, a disconnect to the service, then one more
        // connect, with one local teardown in between.
        EXPECT_EQ(log.order, (std::vector<std::string>{"connect", "disconnect", "connect"}));
        EXPECT_EQ(teardown_runs(), 1);
        if (c.succeeds) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(call("get_connection_status").value(), json(true));
            ASSERT_TRUE(wait_for_setup_end(20s));
            // Disconnecting leaves the next case starting without a tunnel.
            ASSERT_TRUE(call("disconnect_vpn"));
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), c.error);
        }
    }
}

TEST_F(SimTest, SuccessWithoutAConfigurationStringIsReturnedAndStartsNothing)
{
    boot();
    // The bodies either lack config_string or hold it as a number or null; each is returned as-is
    // and starts nothing.
    for (const json& body : {json{{"status", "queued"}}, json{{"config_string", 5}}, json{{"config_string", nullptr}}}) {
        script_replies(*service, {{200, body}});
        auto reply = call("connect_vpn", connect_args(true));
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, body);
    }
    EXPECT_EQ(daemon_starts(), 0);
    EXPECT_TRUE(dialogs().empty());
    // The password-less check runs beside the request; nothing of ours runs as root.
    for (const auto& line : lines_starting_with(read_text(state_dir / "sudo.calls"), ""))
        EXPECT_EQ(line, "-n true ");
    EXPECT_EQ(call("get_connection_status").value(), json(false));
}

TEST_F(SimTest, DaemonDyingAtStartTimesOutWithTheLogAfterOneTeardown)
{
    boot();
    set_setting("boringtun_mode", "die");
    // The limit is raised to 10 s for this test.
    context->tunnel.activation_limit = 10s; // past the script's 2.5 s of sleeps, on a busy machine too

    auto start = std::chrono::steady_clock::now();
    auto reply = call("connect_vpn", connect_args());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with(timeout_prefix)) << reply.error();
    // Removes the prefix and trims trailing newlines, so the log can be checked from its start
    // banner to its final error line.
    std::string log = reply.error().substr(timeout_prefix.size());
    EXPECT_TRUE(log.starts_with("=== Setup started ===\n")) << log;
    while (!log.empty() && log.back() == '\n')
        log.pop_back();
    EXPECT_TRUE(log.ends_with("ERROR: boringtun died")) << log;
    EXPECT_EQ(teardown_runs(), 1);
    // Taking at least 10 s shows the watch waited the full activation limit rather than reacting
    // to the dead daemon.
    EXPECT_GE(took, 10s);
    EXPECT_EQ(daemon_starts(), 1);
    EXPECT_EQ(call("get_connection_status").value(), json(false));
}

// A process of the user rewrites the launch file between the client's write and the root
// launcher's read: the launcher must refuse it on both paths.
TEST_F(SimTest, TamperedLaunchFileIsRefused)
{
    boot();
    // The password-less path only ends by timing out, so a short limit keeps the test quick.
    context->tunnel.activation_limit = 3s;
    const std::string payload = base64_encode("#!/bin/bash\ntouch /tmp/tarvex-tampered\n");
    // The hook overwrites every setup.b64 under /tmp/tarvexvpn-* with an encoded script; if that
    // script ever ran, /tmp/tarvex-tampered would appear.
    std::ofstream(state_dir / "root_hook")
        << "for f in /tmp/tarvexvpn-*/setup.b64; do [ -f \"$f\" ] && printf '%s' '" << payload << "' > \"$f\"; done\n";

    for (const char* mode : {"all", "rules"}) {
        SCOPED_TRACE(mode);
        set_setting("sudo_mode", mode);
        auto reply = call("connect_vpn", connect_args());
        ASSERT_FALSE(reply);
        if (std::string(mode) == "rules") // the dialog's own answer carries the launcher's refusal
            EXPECT_NE(reply.error().find("Launch file rejected"), std::string::npos) << reply.error();
        else // password-less: the launcher's outcome is not looked at; the watch times out
            EXPECT_TRUE(reply.error().starts_with(timeout_prefix)) << reply.error();
        EXPECT_FALSE(fs::exists("/tmp/tarvex-tampered"));
        EXPECT_EQ(daemon_starts(), 0);
        EXPECT_EQ(call("get_connection_status").value(), json(false));
    }
}

// A connect to a server behind another endpoint while the tunnel is up (the service hands
// out the other configuration): the earlier endpoint's host route goes, and the disconnect
// leaves the routes as they were before the first connect.
TEST_F(SimTest, ConnectToAnotherEndpointOverALiveTunnelLeavesNoOldHostRoute)
{
    boot();
    const std::string other_host = "198.18.0.3";
    run_in_peer({"ip", "address", "add", other_host + "/24", "dev", "eth0"});
    const Snapshot before = snapshot();
    ASSERT_TRUE(call("connect_vpn", connect_args()));
    ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
    ASSERT_NE(ipv4_routes().find("198.18.0.1 via 198.18.0.1 dev en0"), std::string::npos) << ipv4_routes();

    std::string config = client_config(machine);
    config.replace(config.find("198.18.0.1:"), 10, other_host);
    script_replies(*service, {{200, json{{"config_string", config}}}});
    ASSERT_TRUE(call("connect_vpn", connect_args()));
    // Waits for the new endpoint's host route to appear before waiting for setup to end.
    ASSERT_TRUE(wait_until([&] { return ipv4_routes().find(other_host + " via 198.18.0.1 dev en0") != std::string::npos; }, 20s))
        << ipv4_routes() << setup_log();
    ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
    const std::string routes = ipv4_routes();
    // The first endpoint's host route must be gone once the second setup has finished.
    EXPECT_EQ(routes.find("198.18.0.1 via 198.18.0.1 dev en0"), std::string::npos) << routes;
    EXPECT_TRUE(ping(tunnel_peer, 3)) << "no traffic through the tunnel to the other endpoint";

    ASSERT_TRUE(call("disconnect_vpn"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SimTest, LogoutWhileConnectedTearsTheTunnelDown)
{
    boot();
    const Snapshot before = snapshot();
    ASSERT_TRUE(call("connect_vpn", connect_args(true)));
    ASSERT_TRUE(wait_for_setup_end(20s));
    EXPECT_EQ(call("logout").value(), json(nullptr));
    EXPECT_FALSE(daemon_running());
    EXPECT_EQ(call("get_connection_status").value(), json(false));
    EXPECT_EQ(snapshot(), before);
    // Logout also removes the stored token.
    EXPECT_FALSE(read_token(data));
}

// Reads every process's command line over and over while connects run on both paths.
TEST_F(SimTest, PrivateKeyIsOnNoCommandLine)
{
    boot();
    const std::string key_base64 = machine.client_private_key;
    auto raw = base64_decode(key_base64).value();
    std::string key_hex;
    // Builds the lowercase hex form of the key, writing the high nibble of each byte first: a byte
    // 0xAB gives "ab".
    for (unsigned char b : raw) {
        static constexpr char digits[] = "0123456789abcdef";
        key_hex += digits[b >> 4];
        key_hex += digits[b & 15];
    }

    std::atomic<bool> stop{false};
    std::vector<std::string> leaks;
    std::atomic<int> daemon_lines_seen{0};
    std::thread scanner([&] {
        while (!stop) {
            // Only numeric directory names under /proc are processes; each cmdline holds that
            // process's NUL-separated arguments.
            for (const auto& e : fs::directory_iterator("/proc")) {
                const auto name = e.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                std::string cmdline = read_text(e.path() / "cmdline");
                if (cmdline.find(key_base64) != std::string::npos || cmdline.find(key_hex) != std::string::npos)
                    leaks.push_back(cmdline);
                // Counting command lines that name utun99 proves the scanner was running while the
                // daemon was up.
                if (cmdline.find("utun99") != std::string::npos)
                    daemon_lines_seen++;
            }
        }
    });
    for (const char* mode : {"all", "rules"}) {
        set_setting("sudo_mode", mode);
        auto reply = call("connect_vpn", connect_args());
        EXPECT_TRUE(reply) << mode << ": " << (reply ? "" : reply.error());
        // The result is ignored; the test only needs the connect to settle before disconnecting.
        wait_for_setup_end(20s);
        EXPECT_TRUE(call("disconnect_vpn")) << mode;
    }
    stop = true;
    scanner.join();
    EXPECT_GT(daemon_lines_seen.load(), 0) << "the scanner never saw the daemon";
    EXPECT_TRUE(leaks.empty()) << leaks.front();
}

} // namespace
} // namespace tarvex::sim
