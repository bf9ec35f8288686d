// get_servers and check_for_updates through the dispatcher.
#include "tests/integration/harness.hpp"

using namespace tarvex;
using namespace tarvex::test;

// Each case gets its own service and log. A reply whose body parses as JSON comes back unchanged,
// even under 500 or 404. An HTML or empty body gives the decoding failure text whatever the
// status.
TEST(GetServers, AnyJsonReplyIsTheAnswerWhateverTheStatus)
{
    struct Case {
        int status;
        const char* body;
        const char* expected; // nullptr: the body itself
    };
    const Case cases[] = {
        {200, R"([{"id":"de-1","name":"Frankfurt","country":"Germany","country_code":"DE","ip_address":"127.0.0.9","is_active":true,"current_load":42}])", nullptr},
        {200, "[]", nullptr},
        {500, R"({"error":"catalogue down"})", nullptr},
        {404, R"("not here")", nullptr},
        {200, "<html>maintenance</html>", "error decoding response body"},
        {502, "<html><body>Bad Gateway</body></html>", "error decoding response body"},
        {200, "", "error decoding response body"},
    };
    for (const auto& c : cases) {
        RequestLog log;
        HttpsTestService svc([&](httplib::Server& s) { s.Get("/api/v1/servers", answer(c.status, c.body, &log)); });
        Harness h(svc.endpoint());
        // A token is stored first, so the missing Authorization header checked below shows that
        // get_servers leaves it out rather than having none to send.
        write_token(h.data, "never-sent");
        auto r = h.call("get_servers");
        if (c.expected)
            EXPECT_EQ(error_of(r), c.expected) << c.body;
        else
            EXPECT_EQ(r.value_or("failed"), json::parse(c.body)) << c.body;
        // Exactly one logged request per call, so neither a 500 nor a 404 is retried.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log.all()[0].headers.count("Authorization"), 0u);
    }
}

// The cases fix the comparison against the application's version, which the fallback answers show
// is 0.1.16. 0.2.0, v0.2.0, 0.1.16+1 and 0.1.17-beta.1 count as newer, while 0.1.16-rc.1, 0.2, an
// empty string and a trailing space do not. A version that is not a string, or a body that is not
// an object, reports 0.1.16 with no update.
TEST(CheckForUpdates, ComparesWithTheApplicationsVersion)
{
    struct Case {
        int status;
        const char* body;
        json expected; // a string: the failure text
    };
    // Where the reply has no string download_url, the answer points at this path on the service's
    // own origin, as in the case whose download_url is 7.
    const std::string fallback_path = "/download/TarvexVPN.dmg";
    const Case cases[] = {
        {200, R"({"version":"0.1.16"})", {{"latest_version", "0.1.16"}, {"update_available", false}}},
        {200, R"({"version":"0.2.0","download_url":"https://dl.example.test/t.dmg"})",
            {{"download_url", "https://dl.example.test/t.dmg"}, {"latest_version", "0.2.0"}, {"update_available", true}}},
        {200, R"({"version":"v0.2.0"})", {{"latest_version", "v0.2.0"}, {"update_available", true}}},
        {200, R"({"version":"0.1.16+1"})", {{"latest_version", "0.1.16+1"}, {"update_available", true}}},
        {200, R"({"version":"0.1.17-beta.1"})", {{"latest_version", "0.1.17-beta.1"}, {"update_available", true}}},
        {200, R"({"version":"0.1.0"})", {{"latest_version", "0.1.0"}, {"update_available", false}}},
        {200, R"({"version":"0.0.9"})", {{"latest_version", "0.0.9"}, {"update_available", false}}},
        {200, R"({"version":"0.1.9"})", {{"latest_version", "0.1.9"}, {"update_available", false}}},
        {200, R"({"version":"0.1.16-rc.1"})", {{"latest_version", "0.1.16-rc.1"}, {"update_available", false}}},
        {200, R"({"version":"0.2"})", {{"latest_version", "0.2"}, {"update_available", false}}},
        {200, R"({"version":""})", {{"latest_version", ""}, {"update_available", false}}},
        {200, R"({"version":"0.2.0 "})", {{"latest_version", "0.2.0 "}, {"update_available", false}}},
        {200, R"({"version":2,"download_url":7})", {{"latest_version", "0.1.16"}, {"update_available", false}}},
        {200, R"(["0.2.0"])", {{"latest_version", "0.1.16"}, {"update_available", false}}},
        {200, R"("0.2.0")", {{"latest_version", "0.1.16"}, {"update_available", false}}},
        {404, R"({"version":"9.9.9"})", "Failed to check for updates"},
        {500, "<html>down</html>", "Failed to check for updates"},
        {200, "<html>ok</html>", "error decoding response body"},
        {200, "", "error decoding response body"},
    };
    for (const auto& c : cases) {
        HttpsTestService svc([&](httplib::Server& s) { s.Get("/api/v1/version", answer(c.status, c.body)); });
        Harness h(svc.endpoint());
        auto r = h.call("check_for_updates");
        // A string expectation is a failure text. A non-200 status gives the update-check text,
        // while a 200 with a body that is not JSON gives the decoding text.
        if (c.expected.is_string()) {
            EXPECT_EQ(error_of(r), c.expected.get<std::string>()) << c.body;
            continue;
        }
        // Copied because the case is const, and the fallback URL is known only once the service
        // has its origin.
        json expected = c.expected;
        if (!expected.contains("download_url"))
            expected["download_url"] = svc.origin() + fallback_path;
        ASSERT_TRUE(r) << c.body << ": " << r.error();
        EXPECT_EQ(*r, expected) << c.body;
        // Keys go out in ascending order.
        EXPECT_TRUE(r->dump().starts_with("{\"download_url\":")) << r->dump();
    }
}
