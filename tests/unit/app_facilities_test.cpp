// Where the page's calls go: the window rule, the URL rule, facilities and the demo guard.
#include "app/call_router.hpp"
#include "app/facilities.hpp"
#include "app_recording_shell.hpp"
#include "shell/page_loss.hpp"

#include <asio/thread_pool.hpp>
#include <future>
#include <gtest/gtest.h>

namespace tarvex::app {
namespace {

using nlohmann::json;
using test::RecordingShell;

TEST(UrlRule, OnlyMailTelAndWebAddresses)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://api.tarvexvpn.com/dashboard", true},
        {"http://example.org", true},
        {"https://a1", true},
        {"mailto:support@tarvexvpn.com", true},
        {"tel:+123", false},
        {"tel:123", true},
        {"x-apple.systempreferences:com.apple.preference.network", false},
        {"ms-settings:network-vpn", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},
        {" https://example.org", false},
        {"https://", false},
        {"https://a", false},
        {"https:///x", false},
        {"ftp://example.org", false},
        {"", false},
    };
    // Streaming the URL names the failing case, since one loop covers them all.
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(url_allowed(url), allowed) << url;
}

// Members are built in declaration order, so pool and data exist before ctx takes the pool's
// executor and a reference to data.
struct Router {
    asio::thread_pool pool{2};
    AppData data;
    CallContext ctx{CommandContext{data, {}, {}, "0.1.16"}, FacilityContext{pool.get_executor(), {}}, false};
    RecordingShell shell;

    // Routes one call; returns whether it was taken and the answer, if one came.
    std::pair<bool, std::optional<Result<json>>> call(std::string window, std::string name, json args)
    {
        // The promise is shared with the reply because call may give up after ten seconds, and a
        // reply that comes later from a pool thread must still find it alive.
        auto answer = std::make_shared<std::promise<Result<json>>>();
        auto future = answer->get_future();
        shell::Call c{std::move(window), std::move(name), std::move(args)};
        shell::Reply reply = [answer](Result<json> r) { answer->set_value(std::move(r)); };
        // When route_call does not take the name, no reply is awaited and the future is dropped
        // unused.
        bool taken = route_call(ctx, shell, c, reply);
        if (!taken)
            return {false, std::nullopt};
        // Ten seconds bounds a reply that never comes; {true, nullopt} then fails the tests'
        // ASSERT_TRUE(answer).
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return {true, std::nullopt};
        return {true, future.get()};
    }
};

TEST(CallRouting, OnlyTheMainWindowMayCall)
{
    Router r;
    // A call from another window is still taken, but it is answered with an error that names that
    // window.
    auto [taken, answer] = r.call("other", "get_connection_status", json::object());
    ASSERT_TRUE(taken);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_NE(answer->error().find("other"), std::string::npos);
}

TEST(CallRouting, CommandsReachTheDispatcher)
{
    Router r;
    // Setting the connected flag makes a true answer prove that the call went through to the
    // status command.
    write_connected(r.data, true);
    auto [taken, answer] = r.call("main", "get_connection_status", json::object());
    ASSERT_TRUE(taken);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, json(true));
}

TEST(CallRouting, UnknownNamesAreLeftToTheShell)
{
    Router r;
    // Near misses, shell plugin calls this router does not handle and the empty name are all left
    // untaken, and none of them reaches the shell.
    for (const char* name : {"Login", "plugin:opener|open_path", "plugin:process|exit", "plugin:updater|install", ""}) {
        auto [taken, answer] = r.call("main", name, json::object());
        EXPECT_FALSE(taken) << name;
    }
    EXPECT_TRUE(r.shell.actions.empty());
}

TEST(CallRouting, OpenUrlRefusesOutsideTheRuleWithoutRunningTheOpener)
{
    Router r;
    // Settings-pane addresses are refused with an error that quotes them; the empty action list
    // afterwards shows the opener was never called, not even for the non-string url.
    for (const char* url : {"x-apple.systempreferences:com.apple.preference.network", "ms-settings:network-vpn"}) {
        auto [taken, answer] = r.call("main", "plugin:opener|open_url", {{"url", url}});
        ASSERT_TRUE(taken && answer);
        ASSERT_FALSE(*answer);
        EXPECT_NE(answer->error().find(url), std::string::npos);
    }
    auto [taken, answer] = r.call("main", "plugin:opener|open_url", {{"url", 42}});
    ASSERT_TRUE(taken && answer);
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(r.shell.actions.empty());
}

TEST(CallRouting, OpenUrlHandsAllowedAddressToTheOpener)
{
    Router r;
    // An allowed address is answered with null and reaches the shell as exactly one "open" action.
    auto [taken, answer] = r.call("main", "plugin:opener|open_url", {{"url", "https://api.tarvexvpn.com/dashboard"}});
    ASSERT_TRUE(taken && answer);
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, json(nullptr));
    EXPECT_EQ(r.shell.actions, std::vector<std::string>{"open https://api.tarvexvpn.com/dashboard"});
}

TEST(CallRouting, RestartGoesToTheShell)
{
    Router r;
    auto [taken, answer] = r.call("main", "plugin:process|restart", json::object());
    ASSERT_TRUE(taken && answer);
    EXPECT_FALSE(*answer); // the recording shell returns instead of replacing the program
    EXPECT_EQ(r.shell.actions, std::vector<std::string>{"restart"});
}

TEST(CallRouting, DragStripMovesTheCallingWindow)
{
    Router r;
    // Dragging acts on the window the call came from, so "main" here gives "drag main".
    auto [taken, answer] = r.call("main", "plugin:window|start_dragging", json::object());
    ASSERT_TRUE(taken && answer);
    EXPECT_TRUE(*answer);
    EXPECT_EQ(r.shell.actions, std::vector<std::string>{"drag main"});
}

TEST(CallRouting, DownloadNeedsARid)
{
    Router r;
    // Without a "rid" argument the download is refused, and the error names the missing key.
    auto [taken, answer] = r.call("main", "plugin:updater|download_and_install", json::object());
    ASSERT_TRUE(taken && answer);
    ASSERT_FALSE(*answer);
    EXPECT_NE(answer->error().find("rid"), std::string::npos);
}

TEST(CallRouting, DemoBuildRefusesTunnelCommandsOnly)
{
    Router r;
    // With the tunnel turned off, connect and disconnect are answered with the fixed
    // tunnel_disabled_text, while the status command still succeeds.
    r.ctx.tunnel_disabled = true;
    for (const char* name : {"connect_vpn", "disconnect_vpn"}) {
        auto [taken, answer] = r.call("main", name, {{"serverId", "1"}});
        ASSERT_TRUE(taken && answer);
        ASSERT_FALSE(*answer);
        EXPECT_EQ(answer->error(), tunnel_disabled_text);
    }
    auto [taken, answer] = r.call("main", "get_connection_status", json::object());
    ASSERT_TRUE(taken && answer);
    EXPECT_TRUE(*answer);
}

// A page that dies is loaded again three times in a row at most; a minute without a loss
// starts the count afresh.
TEST(PageLoss, LoadedAgainUntilTheThirdLossInARow)
{
    using namespace std::chrono_literals;
    // Times are offsets from a fixed point rather than now(), so the cases never depend on the
    // real clock.
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> at;
        std::vector<bool> load_again;
    };
    // Traces: losses at 0, 1 and 2 s load again and the fourth at 3 s does not; gaps of 50 s stay
    // inside the minute, so the count keeps rising; the 61 s gap from 2 s to 63 s restarts it;
    // after the refusal at 3 s, the 67 s quiet spell lets 70 s and 71 s load again.
    const Case cases[] = {
        {"one loss", {0s}, {true}},
        {"four within seconds", {0s, 1s, 2s, 3s}, {true, true, true, false}},
        {"each within a minute of the last", {0s, 50s, 100s, 150s}, {true, true, true, false}},
        {"a quiet minute between", {0s, 1s, 2s, 63s}, {true, true, true, true}},
        {"the count restarts after a quiet minute", {0s, 1s, 2s, 3s, 70s, 71s}, {true, true, true, false, true, true}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh PageLosses, so no count carries over from the previous case.
        shell::PageLosses losses;
        std::vector<bool> answers;
        for (auto at : c.at)
            answers.push_back(shell::load_again_after_loss(losses, t0 + at));
        EXPECT_EQ(answers, c.load_again) << c.name;
    }
}

} // namespace
} // namespace tarvex::app
