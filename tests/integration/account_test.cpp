// login, register, get_saved_auth, refresh_user and logout through the dispatcher.
#include "common/async.hpp"
#include "service/commands.hpp"
#include "service/token_store.hpp"
#include "tests/integration/harness.hpp"
#include "tests/support/scoped_home.hpp"

#include <fstream>

using namespace tarvex;
using namespace tarvex::test;
namespace fs = std::filesystem;

namespace {

// The spaces around the password check that it is sent untrimmed.
const json credentials = {{"email", "user@example.test"}, {"password", " pass word "}};
const std::string profile = R"({"email":"user@example.test","is_active":true,"subscription_expires_at":"2027-01-01T00:00:00Z"})";

// Creates the directories first. The binary write keeps the text exactly, so a trailing "\n" stays
// in the file.
void write_token_file(const ScopedHome& home, const std::string& text)
{
    fs::create_directories(home.token_file().parent_path());
    std::ofstream(home.token_file(), std::ios::binary) << text;
}

} // namespace

TEST(Login, SuccessKeepsTheTokenInMemoryAndInAnOwnerOnlyFile)
{
    RequestLog log;
    const std::string reply = R"({"token":"tok-123","user":{"email":"user@example.test","is_active":true}})";
    HttpsTestService svc([&](httplib::Server& s) { s.Post("/api/v1/auth/login", answer(200, reply, &log)); });
    ScopedHome home;
    ::umask(0); // the modes must not depend on it
    Harness h(svc.endpoint());
    auto r = h.call("login", credentials);
    ASSERT_TRUE(r) << r.error();
    // The server's reply is passed through unchanged.
    EXPECT_EQ(*r, json::parse(reply));
    EXPECT_EQ(read_token(h.data), "tok-123");
    EXPECT_EQ(file_text(home.token_file()), "tok-123");
    EXPECT_EQ(mode_of(home.token_file()), 0600u);
    // Every directory between the token file and home must be owner-only. With a zero umask, this
    // shows that the modes are set explicitly.
    for (auto dir = home.token_file().parent_path(); dir != home.path(); dir = dir.parent_path())
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
    ASSERT_EQ(log.size(), 1u);
    // The request body carries the password with its spaces intact.
    EXPECT_EQ(log.all()[0].body, R"({"email":"user@example.test","password":" pass word "})");
}

TEST(Login, SuccessWithoutATokenStringStoresNothing)
{
    // None of these replies has a string token: one is missing, one is null, one is a number, and
    // one is an array. Login still succeeds with the body as its answer.
    for (const char* reply : {R"({"user":{}})", R"({"token":null})", R"({"token":7})", R"([1])"}) {
        HttpsTestService svc([&](httplib::Server& s) { s.Post("/api/v1/auth/login", answer(201, reply)); });
        ScopedHome home;
        Harness h(svc.endpoint());
        auto r = h.call("login", credentials);
        ASSERT_TRUE(r) << reply;
        EXPECT_EQ(*r, json::parse(reply));
        EXPECT_EQ(read_token(h.data), std::nullopt) << reply;
        EXPECT_FALSE(fs::exists(home.token_file())) << reply;
    }
}

TEST(Login, RejectionsAndBodyFailures)
{
    struct Case {
        const char* command;
        int status;
        const char* body;
        const char* expected;
    };
    // Rejection texts come from a string "error" field. Any other JSON falls back to the command's
    // fixed text. A body that is not JSON gives "error decoding response body" whatever the
    // status, even 200 with an empty body.
    const Case cases[] = {
        {"login", 401, R"({"error":"Invalid credentials"})", "Invalid credentials"},
        {"login", 401, R"({"error":"Аккаунт заблокирован"})", "Аккаунт заблокирован"},
        {"login", 401, R"({})", "Неверный email или пароль"},
        {"login", 401, R"({"error":null})", "Неверный email или пароль"},
        {"login", 401, R"({"error":42})", "Неверный email или пароль"},
        {"login", 403, R"({"error":{"code":1}})", "Неверный email или пароль"},
        {"login", 500, R"(["error"])", "Неверный email или пароль"},
        {"login", 401, "<html><body>Unauthorized</body></html>", "error decoding response body"},
        {"login", 502, "<html><body>Bad Gateway</body></html>", "error decoding response body"},
        {"login", 401, "", "error decoding response body"},
        {"login", 200, "", "error decoding response body"},
        {"login", 200, "<html></html>", "error decoding response body"},
        {"register", 409, R"({"message":"taken"})", "Ошибка регистрации"},
        {"register", 409, R"({"error":"Email already registered"})", "Email already registered"},
        {"register", 400, R"({"error":false})", "Ошибка регистрации"},
        {"register", 502, "<html>Bad Gateway</html>", "error decoding response body"},
        {"register", 201, "", "error decoding response body"},
    };
    for (const auto& c : cases) {
        HttpsTestService svc([&](httplib::Server& s) {
            s.Post("/api/v1/auth/login", answer(c.status, c.body));
            s.Post("/api/v1/auth/register", answer(c.status, c.body));
        });
        ScopedHome home;
        Harness h(svc.endpoint());
        // Each failure must also leave no token in memory and no token file.
        EXPECT_EQ(error_of(h.call(c.command, credentials)), c.expected) << c.command << " " << c.status << " " << c.body;
        EXPECT_EQ(read_token(h.data), std::nullopt);
        EXPECT_FALSE(fs::exists(home.token_file()));
    }
}

TEST(Register, SuccessSignsIn)
{
    HttpsTestService svc([](httplib::Server& s) {
        // A successful registration stores the token exactly as login does.
        s.Post("/api/v1/auth/register", answer(201, R"({"token":"new-user-token","user":{"email":"n@x"}})"));
    });
    ScopedHome home;
    Harness h(svc.endpoint());
    auto r = h.call("register", credentials);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["user"]["email"], "n@x");
    EXPECT_EQ(read_token(h.data), "new-user-token");
    EXPECT_EQ(file_text(home.token_file()), "new-user-token");
}

TEST(Login, HomeUnsetSavesUnderTmp)
{
    HttpsTestService svc([](httplib::Server& s) { s.Post("/api/v1/auth/login", answer(200, R"({"token":"tmp-tok"})")); });
    ScopedHome home;
    ::unsetenv("HOME");
    // With HOME unset, the token goes under /tmp with the same relative path.
    const fs::path dir = "/tmp/Library/Application Support/com.tarvexvpn.app";
    // The directory in /tmp may already exist, so its mode is checked only when this test created
    // it.
    const bool existed = fs::exists(dir);
    fs::remove(dir / "auth_token");
    Harness h(svc.endpoint());
    ASSERT_TRUE(h.call("login", credentials));
    EXPECT_EQ(file_text(dir / "auth_token"), "tmp-tok");
    EXPECT_EQ(mode_of(dir / "auth_token"), 0600u);
    if (!existed) {
        EXPECT_EQ(mode_of(dir), 0700u);
    }
    // load_token must read from the same /tmp location.
    EXPECT_EQ(service::load_token(), "tmp-tok");
    EXPECT_TRUE(h.call("logout"));
    EXPECT_FALSE(fs::exists(dir / "auth_token"));
}

TEST(Login, EmptyHomeSavesUnderTheWorkingDirectory)
{
    HttpsTestService svc([](httplib::Server& s) { s.Post("/api/v1/auth/login", answer(200, R"({"token":"rel-tok"})")); });
    ScopedHome home;
    // With an empty HOME the path is relative, and the working directory is the scoped home, so
    // the file lands at home.token_file().
    fs::current_path(home.path());
    ::setenv("HOME", "", 1);
    Harness h(svc.endpoint());
    ASSERT_TRUE(h.call("login", credentials));
    EXPECT_EQ(file_text(home.token_file()), "rel-tok");
    EXPECT_EQ(mode_of(home.token_file()), 0600u);
    // The created Library directory is owner-only too.
    EXPECT_EQ(mode_of(home.path() / "Library"), 0700u);
}

TEST(GetSavedAuth, WithoutAFileAnswersNullAndSendsNothing)
{
    RequestLog log;
    HttpsTestService svc([&](httplib::Server& s) { s.Get("/api/v1/user/profile", answer(200, profile, &log)); });
    ScopedHome home;
    Harness h(svc.endpoint());
    auto r = h.call("get_saved_auth");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, json(nullptr));
    write_token_file(home, ""); // an empty file is no token either
    // value_or("x") makes an error answer compare unequal to null.
    EXPECT_EQ(h.call("get_saved_auth").value_or("x"), json(nullptr));
    // Neither call sends a profile request.
    EXPECT_EQ(log.size(), 0u);
}

TEST(GetSavedAuth, SuccessRestoresTheSessionWithoutShowingTheToken)
{
    RequestLog log;
    HttpsTestService svc([&](httplib::Server& s) { s.Get("/api/v1/user/profile", answer(200, profile, &log)); });
    ScopedHome home;
    write_token_file(home, "saved-token");
    Harness h(svc.endpoint());
    auto r = h.call("get_saved_auth");
    ASSERT_TRUE(r) << r.error();
    // The answer wraps the profile under "user" and never includes the token.
    EXPECT_EQ(*r, json({{"user", json::parse(profile)}}));
    EXPECT_EQ(read_token(h.data), "saved-token");
    ASSERT_EQ(log.size(), 1u);
    // The saved token is sent as a Bearer header.
    EXPECT_EQ(log.all()[0].headers.find("Authorization")->second, "Bearer saved-token");
}

TEST(GetSavedAuth, RejectedTokenDeletesTheFileButNotTheMemory)
{
    // 401, 403, 500 and even 302 all count as a rejected token. The body is never read, so the
    // HTML does not matter.
    for (int status : {401, 403, 500, 302}) {
        HttpsTestService svc([&](httplib::Server& s) {
            s.Get("/api/v1/user/profile", answer(status, "<html>no json needed</html>"));
        });
        ScopedHome home;
        write_token_file(home, "stale");
        Harness h(svc.endpoint());
        // A token already in memory must survive the rejection. Only the file is removed.
        write_token(h.data, "in-memory");
        auto r = h.call("get_saved_auth");
        ASSERT_TRUE(r) << status << " " << r.error();
        EXPECT_EQ(*r, json(nullptr));
        EXPECT_FALSE(fs::exists(home.token_file())) << status;
        EXPECT_EQ(read_token(h.data), "in-memory");
    }
}

TEST(GetSavedAuth, NoUsableReplyKeepsTheFile)
{
    HttpsTestService svc([](httplib::Server& s) { s.Get("/api/v1/user/profile", answer(200, "not json")); });
    ScopedHome home;
    write_token_file(home, "kept");
    Harness h(svc.endpoint());
    EXPECT_EQ(error_of(h.call("get_saved_auth")), "error decoding response body");
    EXPECT_EQ(file_text(home.token_file()), "kept");
    // A reply that cannot be decoded leaves the file in place and puts no token in memory.
    EXPECT_EQ(read_token(h.data), std::nullopt);

    // A token with a line break is no header value: nothing is sent, the file stays.
    write_token_file(home, "kept\n");
    // A token that cannot be used as a header value refuses with "builder error" before sending.
    // The file keeps its newline.
    EXPECT_EQ(error_of(h.call("get_saved_auth")), "builder error");
    EXPECT_EQ(file_text(home.token_file()), "kept\n");
}

TEST(RefreshUser, AnswersTheProfileOrTheStatus)
{
    struct Case {
        int status;
        const char* expected; // nullptr: the profile
    };
    // Any status other than 200 is an error naming the code and its reason phrase. 499 has no
    // known phrase, and 304 is an error too.
    const Case cases[] = {
        {200, nullptr},
        {401, "profile status 401 Unauthorized"},
        {403, "profile status 403 Forbidden"},
        {500, "profile status 500 Internal Server Error"},
        {499, "profile status 499 <unknown status code>"},
        {304, "profile status 304 Not Modified"},
    };
    for (const auto& c : cases) {
        HttpsTestService svc([&](httplib::Server& s) { s.Get("/api/v1/user/profile", answer(c.status, profile)); });
        ScopedHome home;
        Harness h(svc.endpoint());
        write_token(h.data, "tok");
        auto r = h.call("refresh_user");
        if (c.expected)
            EXPECT_EQ(error_of(r), c.expected);
        else
            EXPECT_EQ(r.value_or(nullptr), json::parse(profile));
        // The in-memory token is kept whether the refresh succeeds or fails.
        EXPECT_EQ(read_token(h.data), "tok");
    }
}

TEST(RefreshUser, WithoutATokenSendsNothing)
{
    RequestLog log;
    HttpsTestService svc([&](httplib::Server& s) { s.Get("/api/v1/user/profile", answer(200, profile, &log)); });
    ScopedHome home;
    write_token_file(home, "only-on-disk");
    Harness h(svc.endpoint());
    // Only the in-memory token counts. A token that exists only on disk gives "not authenticated"
    // and no request.
    EXPECT_EQ(error_of(h.call("refresh_user")), "not authenticated");
    EXPECT_EQ(log.size(), 0u);
}

TEST(Logout, NotConnectedClearsTheSessionWithoutTeardown)
{
    ScopedHome home;
    write_token_file(home, "tok");
    // No test service answers this endpoint, so logout must not need a server.
    Harness h(service::Endpoint{"https://127.0.0.1:1", ""});
    write_token(h.data, "tok");
    auto r = h.call("logout");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, json(nullptr));
    EXPECT_EQ(read_token(h.data), std::nullopt);
    EXPECT_FALSE(fs::exists(home.token_file()));
    EXPECT_FALSE(read_connected(h.data));
    // A second logout, with nothing left, still answers null.
    EXPECT_TRUE(h.call("logout")); // nothing left: still null
}

// Called directly: through the dispatcher the real tunnel teardown would run.
TEST(Logout, ConnectedTearsDownOnceAndEndsDisconnected)
{
    ScopedHome home;
    write_token_file(home, "tok");
    AppData data;
    data.connected = true;
    data.token = "tok";
    int teardowns = 0;
    // The teardown callback is counted. A connected logout runs it exactly once.
    EXPECT_EQ(run_blocking(service::logout(data, [&]() -> asio::awaitable<void> { teardowns++; co_return; })), json(nullptr));
    EXPECT_EQ(teardowns, 1);
    EXPECT_FALSE(read_connected(data));
    EXPECT_EQ(read_token(data), std::nullopt);
    EXPECT_FALSE(fs::exists(home.token_file()));

    EXPECT_EQ(run_blocking(service::logout(data, [&]() -> asio::awaitable<void> { teardowns++; co_return; })), json(nullptr));
    EXPECT_EQ(teardowns, 1); // not connected any more: no teardown

    // A teardown that fails still ends disconnected and signed out.
    write_connected(data, true);
    write_token(data, "tok");
    // A teardown that throws still lets logout answer null.
    EXPECT_EQ(run_blocking(service::logout(data, []() -> asio::awaitable<void> { throw std::runtime_error("teardown failed"); co_return; })), json(nullptr));
    EXPECT_FALSE(read_connected(data));
    EXPECT_EQ(read_token(data), std::nullopt);
}
