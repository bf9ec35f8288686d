/*
 * Checks the pure helpers of the HTTP client and the refusals that send makes before it connects.
 * string_field, status_line, is_success, api_url, body_text and read_json are each driven through
 * tables of inputs with exact expected results. The send tests run the coroutine through
 * run_blocking against an origin where nothing answers. The error text then shows whether the
 * request was refused while it was built or failed once it went out.
 */
#include "common/async.hpp"
#include "service/http_client.hpp"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace tarvex::service;
using tarvex::run_blocking;

// A value comes back only when the document is an object and the exact key holds a JSON string,
// and an empty string still counts. Other types under the key, a key in different case, and
// documents that are not objects all give nullopt.
TEST(StringField, PresentOnlyForAStringUnderTheKeyOfAnObject)
{
    struct Case {
        const char* reply;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"error":"Bad password"})", "Bad password"},
        {R"({"error":""})", ""},
        {R"({"error":"ошибка"})", "ошибка"},
        {R"({"error":42})", std::nullopt},
        {R"({"error":{"code":1}})", std::nullopt},
        {R"({"error":null})", std::nullopt},
        {R"({"error":true})", std::nullopt},
        {R"({"error":["x"]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"Error":"case matters"})", std::nullopt},
        {R"(["error","x"])", std::nullopt},
        {R"("error")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"(7)", std::nullopt},
    };
    // The raw reply is streamed on failure so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(string_field(json::parse(c.reply), "error"), c.expected) << c.reply;
}

// Known codes get their standard phrase. Codes without one end in the fixed unknown text instead
// of failing, including 306 and 499, which sit inside ranges that have named codes.
TEST(ReasonPhrase, StandardPhrasesAndTheUnknownText)
{
    struct Case {
        long status;
        const char* line;
    };
    const Case cases[] = {
        {401, "401 Unauthorized"},
        {403, "403 Forbidden"},
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {502, "502 Bad Gateway"},
        {418, "418 I'm a teapot"},
        {429, "429 Too Many Requests"},
        {200, "200 OK"},
        {308, "308 Permanent Redirect"},
        {511, "511 Network Authentication Required"},
        {499, "499 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {306, "306 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_line(c.status), c.line);
}

// Both edges are checked: 199 and 300 fall outside, 200 and 299 fall inside. Every reply has an
// empty, complete body, so the status alone decides.
TEST(IsSuccess, ExactlyTwoHundredToTwoNinetyNine)
{
    for (long s : {200L, 201L, 204L, 299L})
        EXPECT_TRUE(is_success(Reply{s, "", true})) << s;
    for (long s : {0L, 100L, 199L, 300L, 301L, 304L, 400L, 401L, 500L})
        EXPECT_FALSE(is_success(Reply{s, "", true})) << s;
}

// The result is plain concatenation of the origin, the /api/v1 base and the path, so an origin
// with a port or an IP address passes through unchanged.
TEST(ApiUrl, JoinsOriginBaseAndPathAsText)
{
    const Endpoint ep{"https://api.example.test", ""};
    EXPECT_EQ(api_url(ep, "/auth/login"), "https://api.example.test/api/v1/auth/login");
    EXPECT_EQ(api_url(ep, "/user/profile"), "https://api.example.test/api/v1/user/profile");
    EXPECT_EQ(api_url(Endpoint{"https://127.0.0.1:8443", ""}, "/servers"), "https://127.0.0.1:8443/api/v1/servers");
}

// The password key was given first but comes out second, so output is ordered by key, also inside
// nested objects, with no spaces between tokens.
TEST(BodyText, CompactWithKeysInAscendingOrder)
{
    EXPECT_EQ(body_text(json{{"password", "p w"}, {"email", "a@b.c"}}), R"({"email":"a@b.c","password":"p w"})");
    EXPECT_EQ(body_text(json{{"server_id", "srv-1"}}), R"({"server_id":"srv-1"})");
    // Non-ASCII text goes out as UTF-8, not as escapes; quotes and controls are escaped.
    EXPECT_EQ(body_text(json{{"password", "пароль\"\n"}, {"email", "ü@x"}}),
        "{\"email\":\"ü@x\",\"password\":\"пароль\\\"\\n\"}");
    EXPECT_EQ(body_text(json{{"b", 1}, {"a", json{{"z", true}, {"y", nullptr}}}}), R"({"a":{"y":null,"z":true},"b":1})");
}

// Any JSON value is accepted at the top level, and white space around it is ignored. Empty or
// blank bodies, truncated text, trailing text, invalid UTF-8 inside a string and a reply marked
// incomplete all fail with one fixed text.
TEST(ReadJson, AnyValueOrTheDecodingText)
{
    struct Case {
        Reply reply;
        std::optional<json> expected;
    };
    const Case cases[] = {
        {{200, R"({"a":1})", true}, json{{"a", 1}}},
        {{200, R"([1,2])", true}, json{1, 2}},
        {{200, R"("text")", true}, json("text")},
        {{200, "null", true}, json(nullptr)},
        {{200, " 42 \n", true}, json(42)},
        {{502, "<html><body>Bad Gateway</body></html>", true}, std::nullopt},
        {{200, "", true}, std::nullopt},
        {{200, "   ", true}, std::nullopt},
        {{200, R"({"a":1)", true}, std::nullopt},
        {{200, R"({"a":1} x)", true}, std::nullopt},
        {{200, "\"\xff\"", true}, std::nullopt},
        {{200, R"({"a":1})", false}, std::nullopt}, // body broke off
    };
    for (const auto& c : cases) {
        auto r = read_json(c.reply);
        if (c.expected) {
            ASSERT_TRUE(r) << c.reply.body;
            EXPECT_EQ(*r, *c.expected);
        } else {
            ASSERT_FALSE(r) << c.reply.body;
            EXPECT_EQ(r.error(), "error decoding response body");
        }
    }
}

// Each of these tokens holds a line break, NUL or DEL. The builder error shows it was refused
// before connecting, because the port-1 origin would otherwise give the sending error. The last
// token shows that tab, space and non-ASCII bytes are let through.
TEST(Send, RefusesATokenThatIsNoHeaderValueBeforeConnecting)
{
    // Port 1 is closed: a request that went out would give the sending text instead.
    const Endpoint ep{"https://127.0.0.1:1", ""};
    for (const std::string& token : std::vector<std::string>{"tok\n", "tok\r\nX-Injected: 1", std::string("a\0b", 3), "del\x7f"}) {
        auto r = run_blocking(send(ep, Method::get, "/user/profile", token, std::nullopt));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "builder error");
    }
    auto fine = run_blocking(send(ep, Method::get, "/user/profile", std::string("tab\tand space ü"), std::nullopt));
    ASSERT_FALSE(fine);
    EXPECT_EQ(fine.error(), "error sending request for url (https://127.0.0.1:1/api/v1/user/profile)");
}

// An empty origin, text that is not a URL and a non-HTTP scheme are all refused while the request
// is built.
TEST(Send, MalformedOriginIsABuilderError)
{
    for (const char* origin : {"", "not a url", "ftp://127.0.0.1"}) {
        auto r = run_blocking(send(Endpoint{origin, ""}, Method::get, "/servers", std::nullopt, std::nullopt));
        ASSERT_FALSE(r) << origin;
        EXPECT_EQ(r.error(), "builder error") << origin;
    }
}
