/*
 * Tests the command table, the argument helpers and dispatch_command. A known name is accepted and
 * its single answer arrives through the callback, possibly on a pool thread; an unknown name is
 * refused at once and never answered. Argument errors name both the command and the key.
 */
#include "app/commands/arguments.hpp"
#include "app/commands/dispatcher.hpp"

#include <asio/thread_pool.hpp>
#include <future>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace tarvex;
using namespace tarvex::app;

TEST(Dispatcher, FindsExactlyTheThirteenNames)
{
    // All thirteen command names must be found.
    const char* names[] = {"login", "register", "get_saved_auth", "logout", "refresh_user", "get_servers",
        "ping_server", "check_for_updates", "connect_vpn", "disconnect_vpn", "get_connection_status",
        "check_connection_health", "get_connection_stats"};
    for (const char* n : names)
        EXPECT_TRUE(find_command(n)) << n;
    // Lookup is exact: case, a trailing space, prefixes, longer names and near names all miss.
    for (const char* n : {"Login", "LOGIN", "login ", "logi", "", "register_account", "get_connection_statsx",
             "connect"})
        EXPECT_FALSE(find_command(n)) << n;
    // A view of length 6 with a trailing NUL must miss, so lookup compares the full length, not up
    // to the NUL.
    EXPECT_FALSE(find_command(std::string_view("login\0", 6)));
}

TEST(Arguments, RulesTable)
{
    struct Case {
        const char* args;
        bool ok;
    };
    // required string
    for (auto [args, ok] : {Case{R"({"ip":"1.2.3.4"})", true}, Case{R"({"ip":""})", true}, Case{R"({})", false},
             Case{R"({"ip":null})", false}, Case{R"({"ip":5})", false}, Case{R"({"ip":["a"]})", false},
             Case{R"(null)", false}, Case{R"({"ip":"x","extra":1})", true}}) {
        // Any string passes, even empty, and extra keys are ignored; a missing key, null, another
        // type, or args that are not an object all fail.
        auto r = required_string(json::parse(args), "ping_server", "ip");
        EXPECT_EQ(r.has_value(), ok) << args;
        if (!ok) {
            EXPECT_NE(r.error().find("ping_server"), std::string::npos) << r.error();
            EXPECT_NE(r.error().find("ip"), std::string::npos) << r.error();
        }
    }
    // optional boolean
    EXPECT_EQ(optional_bool(json::parse(R"({})"), "connect_vpn", "killSwitch").value(), std::nullopt);
    EXPECT_EQ(optional_bool(json::parse(R"({"killSwitch":null})"), "connect_vpn", "killSwitch").value(), std::nullopt);
    EXPECT_EQ(optional_bool(json::parse(R"({"killSwitch":true})"), "connect_vpn", "killSwitch").value(), true);
    EXPECT_EQ(optional_bool(json::parse(R"({"killSwitch":false})"), "connect_vpn", "killSwitch").value(), false);
    auto bad = optional_bool(json::parse(R"({"killSwitch":"true"})"), "connect_vpn", "killSwitch");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("connect_vpn"), std::string::npos);
    EXPECT_NE(bad.error().find("killSwitch"), std::string::npos);
    // optional string
    EXPECT_EQ(optional_string(json::parse(R"({"customDns":null})"), "connect_vpn", "customDns").value(), std::nullopt);
    EXPECT_EQ(optional_string(json::parse(R"({"customDns":"9.9.9.9"})"), "connect_vpn", "customDns").value(), "9.9.9.9");
    EXPECT_FALSE(optional_string(json::parse(R"({"customDns":1})"), "connect_vpn", "customDns"));
}

namespace {

struct Harness {
    // Four threads let answers come on pool threads while the test thread waits.
    asio::thread_pool pool{4};
    AppData data;
    CommandContext ctx{data, {"https://127.0.0.1:1", ""}, {}, "0.1.16"};

    // Dispatches and waits for the single answer.
    std::optional<Result<json>> call(std::string_view name, json args)
    {
        auto promise = std::make_shared<std::promise<Result<json>>>();
        auto fut = promise->get_future();
        // When dispatch refuses the name, call returns at once without waiting for an answer.
        if (!dispatch_command(ctx, pool.get_executor(), name, std::move(args),
                [promise](Result<json> r) { promise->set_value(std::move(r)); }))
            return std::nullopt;
        // get blocks with no limit, so an accepted call that never answers hangs the test.
        return fut.get();
    }
};

} // namespace

TEST(Dispatcher, UnknownNameIsNotHandled)
{
    Harness h;
    EXPECT_FALSE(h.call("Login", json::object()));
    EXPECT_FALSE(h.call("shutdown", json::object()));
}

TEST(Dispatcher, RejectsBadArgumentsBeforeTheBodyRuns)
{
    Harness h;
    write_connected(h.data, true);
    // The string "true" for killSwitch is rejected; the connected flag staying true shows the
    // connect body never ran.
    auto r = h.call("connect_vpn", json{{"serverId", "1"}, {"killSwitch", "true"}});
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_NE(r->error().find("killSwitch"), std::string::npos);
    EXPECT_TRUE(read_connected(h.data)); // nothing ran
    auto p = h.call("ping_server", json{{"ip", 7}});
    ASSERT_TRUE(p && !*p);
    EXPECT_NE(p->error().find("ping_server"), std::string::npos);
    // login without a password is refused, and the error names the missing key.
    auto l = h.call("login", json{{"email", "a@b.c"}});
    ASSERT_TRUE(l && !*l);
    EXPECT_NE(l->error().find("password"), std::string::npos);
}

TEST(Dispatcher, StatusIgnoresExtraKeysAndAnswersConnectedFlag)
{
    Harness h;
    write_connected(h.data, true);
    auto r = h.call("get_connection_status", json{{"unexpected", 1}});
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, json(true));
}

TEST(Dispatcher, ManyConcurrentCallsEachAnswerOnce)
{
    Harness h;
    // The counter is atomic because the callbacks run at once on several pool threads.
    std::atomic<int> answers{0};
    std::promise<void> done;
    constexpr int n = 200;
    for (int i = 0; i < n; i++)
        ASSERT_TRUE(dispatch_command(h.ctx, h.pool.get_executor(), "get_connection_status", json::object(),
            [&](Result<json> r) {
                EXPECT_TRUE(r);
                // Only the callback that brings the count to n fulfils the promise.
                if (++answers == n)
                    done.set_value();
            }));
    done.get_future().wait();
    // join waits until no callback is still running, since they capture locals by reference; the
    // final check would also see any extra answer.
    h.pool.join();
    EXPECT_EQ(answers.load(), n);
}
