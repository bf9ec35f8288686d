// Many commands at once through the dispatcher and the call router: connects, status
// queries, health checks, disconnects and logouts racing, with the answers handed to one
// "main thread" as the shell does. Built under ThreadSanitizer by the tsan preset.
//
// The tunnel's tools are stand-ins (tests/unit/vpn_fake_tools.hpp) that only touch a
// marker file, so no connect here reaches the machine's network.
#include "app/call_router.hpp"
#include "app/lifecycle.hpp"
#include "app/tray/tray.hpp"
#include "tests/integration/harness.hpp"
#include "tests/support/scoped_home.hpp"
#include "tests/unit/app_recording_shell.hpp"
#include "tests/unit/vpn_fake_tools.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>

using namespace tarvex;
using namespace tarvex::test;
using namespace std::chrono_literals;

namespace {

const char config_text[] =
    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.8.0.2/32\nDNS = 10.8.0.1\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 198.18.0.2:51820\n";

// The service side of a session: sign-in, connect (with a configuration), disconnect.
HttpsTestService::Routes session_routes()
{
    return [](httplib::Server& s) {
        s.Post("/api/v1/auth/login", answer(200, R"({"token":"tok-1","user":{"email":"a@b.c"}})"));
        s.Post("/api/v1/connection/connect",
            answer(200, json{{"config_string", config_text}, {"server_ip", "198.18.0.2"}}.dump()));
        s.Post("/api/v1/connection/disconnect", answer(200, "{}"));
    };
}

// sudo starts the "tunnel" by creating a marker file and the teardown helpers remove it;
// ifconfig reports the interface while the marker exists. As the real setup does, a launch
// over a live tunnel takes the old interface away before the new one comes.
// The setup's log as the script writes it (in the private /run): this launch's line, its
// daemon, and its kill switch loaded.
constexpr char log_the_setup[] =
    "    f=$(printf '%s' \"$4\" | /bin/grep -o '/tmp/tarvexvpn-[A-Za-z0-9]*/setup[.]b64' | /usr/bin/head -n 1)\n"
    "    launch=$(/usr/bin/base64 -d \"$f\" | /bin/grep -o 'Launch: [0-9a-f]*' | /usr/bin/head -n 1)\n"
    "    /bin/mkdir -p /var/run/tarvexvpn\n"
    "    printf '%s\\nboringtun PID=1\\nKill switch enabled\\n' \"$launch\" >> /var/run/tarvexvpn/setup.log\n";

void add_tunnel_stand_ins(FakeTools& fakes)
{
    const std::string up = fakes.dir() + "/utun99-up";
    fakes.add_logging("sudo", "case \"$2\" in\n"
                              "  true) exit 0 ;;\n"
                              "  /bin/sh) /bin/rm -f '" + up + "'; { /bin/sleep 0.2; : > '" + up
            + "'; } >/dev/null 2>&1 &\n" + log_the_setup + "echo LAUNCHED; exit 0 ;;\n"
                              "  */teardown|*/cleanup-routes) /bin/rm -f '" + up + "'; exit 0 ;;\n"
                              "esac\nexit 1");
    fakes.add("ifconfig", "[ -f '" + up + "' ] || exit 1\necho 'utun99: flags=8051<UP,POINTOPOINT,RUNNING> mtu 1420'");
    fakes.add_logging("osascript", "exit 1");
    fakes.add("pkill", "exit 0");
    fakes.add("perl", "echo '2048 1024'");
    // The connect checks that the daemon exists; the stand-in is never run (sudo is fake).
    fakes.add("boringtun", "exit 0");
}

vpn::TunnelOptions tunnel_options(const FakeTools& fakes)
{
    vpn::TunnelOptions o;
    o.activation_limit = 2s;
    o.helper_dir = fakes.dir() + "/helpers";
    o.daemon_path = fakes.dir() + "/boringtun";
    o.daemon_sha256 = file_sha256(o.daemon_path);
    return o;
}

bool skip_without_private_tmp()
{
    return std::getenv("TARVEX_SHARED_TMP") != nullptr;
}

// The shell's main thread, reduced to a queue of work that one thread drains.
class MainThread {
public:
    void post(std::function<void()> fn)
    {
        {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }
    // Runs posted work until done() holds, calling idle() between items.
    void run_until(const std::function<bool()>& done, const std::function<void()>& idle)
    {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_);
                cv_.wait_for(lock, 20ms, [&] { return !queue_.empty(); });
                if (!queue_.empty()) {
                    fn = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (fn)
                fn();
            idle();
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

struct Racer {
    const char* name;
    json args;
    int copies;
};

const std::vector<Racer> racers = {
    {"connect_vpn", {{"serverId", "de-1"}, {"killSwitch", true}, {"dnsProvider", "google"}}, 6},
    {"connect_vpn", {{"serverId", "nl-2"}, {"dnsProvider", "custom"}, {"customDns", "9.9.9.9"}}, 6},
    {"get_connection_status", json::object(), 24},
    {"check_connection_health", json::object(), 12},
    {"get_connection_stats", json::object(), 8},
    {"disconnect_vpn", json::object(), 6},
    {"logout", json::object(), 3},
    {"login", {{"email", "a@b.c"}, {"password", "pw"}}, 3},
    {"connect_vpn", {{"serverId", 7}}, 4}, // rejected before any body runs
};

} // namespace

TEST(Concurrency, RacingCommandsAnswerOnceAndLeaveAConsistentState)
{
    if (skip_without_private_tmp())
        GTEST_SKIP() << "needs root and a private /tmp (unshare -m): the tunnel writes fixed names there";
    HttpsTestService svc(session_routes());
    ScopedHome home;
    FakeTools fakes;
    add_tunnel_stand_ins(fakes);
    Harness h(svc.endpoint());
    h.ctx.tunnel = tunnel_options(fakes);
    ASSERT_TRUE(h.call("login", {{"email", "a@b.c"}, {"password", "pw"}}));

    std::atomic<int> answered{0};
    std::atomic<int> twice{0};
    std::mutex outcomes_lock;
    std::map<std::string, int> successes;
    int sent = 0;
    for (int round = 0; round < 2; round++) {
        for (const auto& r : racers) {
            for (int i = 0; i < r.copies; i++) {
                auto once = std::make_shared<std::atomic<bool>>(false);
                ASSERT_TRUE(app::dispatch_command(h.ctx, h.pool.get_executor(), r.name, r.args,
                    [&, once, name = std::string(r.name)](Result<json> result) {
                        if (once->exchange(true))
                            twice++;
                        if (!result) {
                            EXPECT_FALSE(result.error().empty());
                        } else {
                            std::lock_guard lock(outcomes_lock);
                            successes[name]++;
                        }
                        answered++;
                    }));
                sent++;
            }
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (answered < sent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(answered.load(), sent);
    EXPECT_EQ(twice.load(), 0);
    {
        std::lock_guard lock(outcomes_lock);
        EXPECT_GE(successes["connect_vpn"], 1) << "no connect got through: the race tested nothing";
        EXPECT_EQ(successes["get_connection_status"], 48) << "a status query failed or waited";
    }

    // Whatever order they ran in, a health check makes the flag follow the interface (the
    // system's own: there is no utun99 here, whatever the stand-ins say), and a disconnect
    // takes everything down.
    EXPECT_EQ(h.call("check_connection_health"), json(false));
    EXPECT_EQ(h.call("get_connection_status"), json(false));
    ASSERT_TRUE(h.call("disconnect_vpn"));
    EXPECT_FALSE(std::filesystem::exists(fakes.dir() + "/utun99-up"));
    EXPECT_EQ(h.call("get_connection_status"), json(false));
}

TEST(Concurrency, AnswersReachTheMainThreadWhileItServesTheShell)
{
    if (skip_without_private_tmp())
        GTEST_SKIP() << "needs root and a private /tmp (unshare -m): the tunnel writes fixed names there";
    HttpsTestService svc(session_routes());
    ScopedHome home;
    FakeTools fakes;
    add_tunnel_stand_ins(fakes);
    Harness h(svc.endpoint());
    h.ctx.tunnel = tunnel_options(fakes);
    ASSERT_TRUE(h.call("login", {{"email", "a@b.c"}, {"password", "pw"}}));

    RecordingShell shell; // touched only on this thread: a worker touching it is a race
    MainThread main;
    app::CallContext ctx{h.ctx, {h.pool.get_executor(), {}}};
    app::setup(shell);

    int answered = 0; // main thread only
    int sent = 0;
    for (const auto& r : racers) {
        for (int i = 0; i < r.copies; i++) {
            shell::Call call{"main", r.name, r.args};
            shell::Reply reply = [&main, &answered, &shell, name = std::string(r.name)](Result<json> result) {
                main.post([&answered, &shell, name, result = std::move(result)] {
                    answered++;
                    (void)shell.emit("answer", json{{"name", name}, {"ok", result.has_value()}});
                });
            };
            ASSERT_TRUE(app::route_call(ctx, shell, call, reply)) << r.name;
            sent++;
        }
    }
    main.run_until([&] { return answered == sent; },
        [&] {
            app::handle_menu_event(shell, "show");
            app::handle_menu_event(shell, "toggle_vpn");
        });
    ASSERT_EQ(answered, sent);
    const auto answers = std::count_if(shell.actions.begin(), shell.actions.end(),
        [](const std::string& a) { return a.starts_with("emit answer "); });
    EXPECT_EQ(answers, sent);
    EXPECT_NE(std::find(shell.actions.begin(), shell.actions.end(), "emit tray-toggle-vpn null"), shell.actions.end());

    ASSERT_TRUE(h.call("disconnect_vpn"));
    EXPECT_FALSE(std::filesystem::exists(fakes.dir() + "/utun99-up"));
}
