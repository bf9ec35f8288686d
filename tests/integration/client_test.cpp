// The client conventions every service command shares: headers, redirects, failures, bound.
#include "tests/integration/harness.hpp"
#include "tests/support/proxy_environment.hpp"
#include "tests/support/scoped_home.hpp"
#include "tests/support/tcp_peers.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// A minimal profile reply, used both as the served body and as the expected refresh_user answer.
const std::string profile = R"({"email":"a@b.c","is_active":true})";

// Headers other than the ones the transport itself must send, and other than the
// peer addresses the test server files among them.
std::map<std::string, std::string> chosen_headers(const Seen& s)
{
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : s.headers) {
        // Host and Content-Length come from the transport on every request, so they are left out
        // of the comparison.
        const bool own = name == "Host" || name == "Content-Length";
        const bool server_note = name.starts_with("REMOTE_") || name.starts_with("LOCAL_");
        if (!own && !server_note)
            out[name] = value;
    }
    return out;
}

} // namespace

// Four calls run in turn, all logged by the same RequestLog in arrival order: a rejected login,
// refresh_user with a token, get_servers, and a login with a 2 MiB body. Each is checked for
// exactly its own headers beyond Host and Content-Length.
TEST(ServiceClient, SendsExactlyTheListedHeaders)
{
    RequestLog log;
    HttpsTestService svc([&](httplib::Server& s) {
        s.Post("/api/v1/auth/login", answer(401, R"({"error":"no"})", &log));
        s.Get("/api/v1/user/profile", answer(200, profile, &log));
        s.Get("/api/v1/servers", answer(200, "[]", &log));
    });
    ScopedHome home;
    Harness h(svc.endpoint());
    // The arguments list the password first, yet the logged body has email first, with its quote
    // escaped and ü kept as raw UTF-8. The 401 body's error field becomes the failure text no.
    EXPECT_EQ(error_of(h.call("login", {{"password", "p\"w ü"}, {"email", "a@b.c"}})), "no");
    // A token with a space and a dot must reach the Authorization header verbatim, as Bearer tok
    // en.1.
    write_token(h.data, "tok en.1");
    ASSERT_TRUE(h.call("refresh_user"));
    ASSERT_TRUE(h.call("get_servers"));
    // A body past libcurl's threshold for "Expect: 100-continue".
    const std::string long_password(2 * 1024 * 1024, 'x');
    EXPECT_EQ(error_of(h.call("login", {{"email", "a@b.c"}, {"password", long_password}})), "no");

    auto seen = log.all();
    ASSERT_EQ(seen.size(), 4u);
    using Headers = std::map<std::string, std::string>;
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{\"email\":\"a@b.c\",\"password\":\"p\\\"w ü\"}");
    EXPECT_EQ(chosen_headers(seen[0]), (Headers{{"Accept", "*/*"}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(chosen_headers(seen[1]), (Headers{{"Accept", "*/*"}, {"Authorization", "Bearer tok en.1"}}));
    // get_servers sends no Authorization even though a token is stored.
    EXPECT_EQ(chosen_headers(seen[2]), (Headers{{"Accept", "*/*"}}));
    EXPECT_EQ(chosen_headers(seen[3]), (Headers{{"Accept", "*/*"}, {"Content-Type", "application/json"}}));
    // Compared with == so that a failure does not print both 2 MiB strings.
    EXPECT_TRUE(seen[3].body == R"({"email":"a@b.c","password":")" + long_password + R"("})");
    // No request, including the 2 MiB one, carries User-Agent or Expect, and each carries exactly
    // one Host.
    for (const auto& s : seen) {
        EXPECT_EQ(s.headers.count("Host"), 1u);
        EXPECT_EQ(s.headers.count("User-Agent"), 0u);
        EXPECT_EQ(s.headers.count("Expect"), 0u);
    }
}

namespace {

// /api/v1/servers starts a chain of `redirects` redirects on the same service; the
// last hop answers a JSON array.
void redirect_chain(httplib::Server& s, int redirects)
{
    // The entry hop already counts as one redirect. With 10 it sends /r/9, and /r/9 down to /r/1
    // add nine more, so /r/0 answers after exactly ten.
    s.Get("/api/v1/servers", [redirects](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/r/" + std::to_string(redirects - 1), 302);
    });
    // The captured number is how many more redirects this hop should send.
    s.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int left = std::stoi(req.matches[1]);
        if (left == 0)
            res.set_content(R"([{"id":"end"}])", "application/json");
        else
            res.set_redirect("/r/" + std::to_string(left - 1), 301);
    });
}

} // namespace

TEST(ServiceClient, FollowsTenRedirectsButNotEleven)
{
    HttpsTestService ten([](httplib::Server& s) { redirect_chain(s, 10); });
    auto ok = Harness(ten.endpoint()).call("get_servers");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, json::parse(R"([{"id":"end"}])"));

    // With eleven the chain runs /api/v1/servers, /r/10, and on down to /r/1. The redirect that
    // /r/1 sends toward /r/0 is the eleventh, so /r/0 is never fetched.
    HttpsTestService eleven([](httplib::Server& s) { redirect_chain(s, 11); });
    auto r = Harness(eleven.endpoint()).call("get_servers");
    // The hop that answered the eleventh redirect is named.
    EXPECT_EQ(error_of(r), "error following redirect for url (" + eleven.origin() + "/r/1)");
}

TEST(ServiceClient, RefusesARedirectToPlainHttp)
{
    RequestLog plain;
    HttpsTestService svc([&](httplib::Server& s) {
        s.Post("/api/v1/auth/login", [&](const httplib::Request&, httplib::Response& res) {
            // Same host and port as the service, with only the scheme changed to http, so the
            // refusal rests on the scheme alone.
            res.set_redirect("http://127.0.0.1:" + std::to_string(svc.port()) + "/api/v1/auth/login", 307);
        });
    });
    ScopedHome home;
    auto r = Harness(svc.endpoint()).call("login", {{"email", "a@b.c"}, {"password", "secret"}});
    // The failure names the https URL whose reply asked for the downgrade.
    EXPECT_EQ(error_of(r), "error following redirect for url (" + svc.origin() + "/api/v1/auth/login)");
}

TEST(ServiceClient, RedirectsKeepOrDropTheBodyByStatus)
{
    RequestLog log;
    HttpsTestService svc([&](httplib::Server& s) {
        s.Post("/api/v1/auth/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/moved/login", 307);
        });
        // Only the two targets log, so the log holds exactly what each redirect turned into.
        s.Post("/moved/login", answer(200, R"({"token":"t-307"})", &log));
        s.Post("/api/v1/auth/register", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/moved/register", 303);
        });
        s.Get("/moved/register", answer(200, R"({"token":"t-303"})", &log));
    });
    ScopedHome home;
    Harness h(svc.endpoint());
    ASSERT_TRUE(h.call("login", {{"email", "a@b.c"}, {"password", "pw"}}));
    ASSERT_TRUE(h.call("register", {{"email", "a@b.c"}, {"password", "pw"}}));
    auto seen = log.all();
    ASSERT_EQ(seen.size(), 2u);
    // 307 repeats the POST with its body; 303 turns it into a GET without one.
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"email":"a@b.c","password":"pw"})");
    EXPECT_EQ(seen[0].headers.count("Content-Type"), 1u);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].headers.count("Content-Type"), 0u);
    // The register reply came last, so its token is the one stored.
    EXPECT_EQ(read_token(h.data), "t-303");
}

TEST(ServiceClient, BearerTokenStaysWithTheFirstOrigin)
{
    RequestLog log;
    HttpsTestService other([&](httplib::Server& s) { s.Get("/profile", answer(200, profile, &log)); });
    HttpsTestService svc([&](httplib::Server& s) {
        // Same host, same port: the token goes along.
        s.Get("/api/v1/user/profile", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/same/profile", 302);
        });
        // The first visit arrives under the service's own host name and goes on to /via/localhost.
        // The second arrives as localhost and goes to /final, so the log shows the same path under
        // both names.
        s.Get("/same/profile", [&](const httplib::Request& req, httplib::Response& res) {
            log.add(req);
            // Then another host name, then back to the first origin: it stays dropped.
            res.set_redirect(req.get_header_value("Host").starts_with("localhost") ? "/final" : "/via/localhost", 302);
        });
        s.Get("/via/localhost", [&](const httplib::Request& req, httplib::Response& res) {
            log.add(req);
            // Same port but a different host name, so the origin changes and the token is dropped
            // from this hop on.
            res.set_redirect("https://localhost:" + std::to_string(svc.port()) + "/same/profile", 302);
        });
        s.Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
            log.add(req);
            // This is the first origin again, and the token, once dropped, is not restored.
            res.set_redirect("https://127.0.0.1:" + std::to_string(svc.port()) + "/to/other", 302);
        });
        s.Get("/to/other", [&](const httplib::Request& req, httplib::Response& res) {
            log.add(req);
            res.set_redirect(other.origin() + "/profile", 302);
        });
    });
    Harness h(svc.endpoint());
    write_token(h.data, "secret-token");
    auto r = h.call("refresh_user");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json::parse(profile));
    auto seen = log.all();
    // Six hops are logged: /same/profile, /via/localhost, /same/profile again, /final, /to/other
    // and the other service's /profile.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].path, "/same/profile");
    EXPECT_EQ(seen[0].headers.count("Authorization"), 1u);
    EXPECT_EQ(seen[1].path, "/via/localhost");
    EXPECT_EQ(seen[1].headers.count("Authorization"), 1u);
    for (std::size_t i = 2; i < seen.size(); i++)
        EXPECT_EQ(seen[i].headers.count("Authorization"), 0u) << seen[i].path;
    EXPECT_EQ(seen[2].path, "/same/profile");
    EXPECT_EQ(seen[5].path, "/profile"); // on the other port
}

TEST(ServiceClient, UnreachableServiceNamesEachCommandsUrl)
{
    // Port 1 on loopback takes no connection, so every command fails while sending.
    const service::Endpoint closed{"https://127.0.0.1:1", ""};
    ScopedHome home;
    // The directory is created so the saved token can be written before any call.
    std::filesystem::create_directories(home.token_file().parent_path());
    std::ofstream(home.token_file()) << "saved";
    Harness h(closed);
    // An in-memory token as well, so the profile commands have something to send.
    write_token(h.data, "in-memory");
    const std::pair<const char*, const char*> cases[] = {
        {"login", "/auth/login"},
        {"register", "/auth/register"},
        {"get_saved_auth", "/user/profile"},
        {"refresh_user", "/user/profile"},
        {"get_servers", "/servers"},
        {"check_for_updates", "/version"},
    };
    for (auto [command, path] : cases) {
        // The same credentials go to every command, and the expected sending failure shows that
        // none of them stops before the request goes out.
        auto r = h.call(command, {{"email", "a@b.c"}, {"password", "pw"}});
        EXPECT_EQ(error_of(r), std::string("error sending request for url (https://127.0.0.1:1/api/v1") + path + ")")
            << command;
    }
    EXPECT_EQ(file_text(home.token_file()), "saved"); // no reply says nothing about the token
}

TEST(ServiceClient, UntrustedCertificateIsASendingFailure)
{
    HttpsTestService svc([](httplib::Server& s) { s.Get("/api/v1/servers", answer(200, "[]")); });
    // The system store does not know the test CA.
    auto r = Harness(service::Endpoint{svc.origin(), ""}).call("get_servers");
    EXPECT_EQ(error_of(r), "error sending request for url (" + svc.origin() + "/api/v1/servers)");
    // Under the other name the certificate also holds.
    auto ok = Harness(service::Endpoint{svc.origin_for("localhost"), svc.ca_file()}).call("get_servers");
    EXPECT_TRUE(ok) << ok.error();
}

TEST(ServiceClient, BodyThatBreaksOffCannotBeDecoded)
{
    HttpsTestService svc([](httplib::Server& s) {
        s.Get("/api/v1/servers", [](const httplib::Request&, httplib::Response& res) {
            // The reply announces 100 bytes but sends only 10. The provider is then called again
            // at offset 10 and returns false, which ends the connection.
            res.set_content_provider(100, "application/json",
                [](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset > 0)
                        return false; // drop the connection part way
                    sink.write("[1,2,3]   ", 10);
                    return true;
                });
        });
    });
    auto r = Harness(svc.endpoint()).call("get_servers");
    // The 10 bytes received, [1,2,3] and spaces, would parse on their own, so the decoding text
    // here comes from the short body, not from its syntax.
    EXPECT_EQ(error_of(r), "error decoding response body");
}

TEST(ServiceClient, BoundEndsACallThatIsNeverAnswered)
{
    // A service that takes the request and never replies.
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    HttpsTestService hung([&](httplib::Server& s) {
        // The handler blocks until released, so the request is accepted and never answered.
        s.Get("/api/v1/version", [&](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return released; });
            res.set_content("{}", "application/json");
        });
    });
    auto ep = hung.endpoint();
    // The pair is a connect bound and then a total bound, which the 4 s check in the second case
    // relies on. Here the connect succeeds and the 1.2 s total ends the call, checked with 100 ms
    // of slack below.
    ep.bound = {std::chrono::milliseconds(500), std::chrono::milliseconds(1200)};
    auto start = std::chrono::steady_clock::now();
    auto r = Harness(ep).call("check_for_updates");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error_of(r), "error sending request for url (" + hung.origin() + "/api/v1/version)");
    EXPECT_GE(waited, std::chrono::milliseconds(1100));
    EXPECT_LT(waited, std::chrono::seconds(10));
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();

    // A peer that accepts the connection and never says a word: the TLS set-up stalls.
    TcpPeer silent(PeerKind::silent, "127.0.0.1");
    // This peer never shows a certificate, so the CA file plays no part. The 0.7 s connect bound
    // is meant to end the call well before the 5 s total.
    service::Endpoint quiet{"https://127.0.0.1:" + std::to_string(silent.port()), hung.ca_file(),
        {std::chrono::milliseconds(700), std::chrono::milliseconds(5000)}};
    start = std::chrono::steady_clock::now();
    auto s = Harness(quiet).call("get_servers");
    waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error_of(s), "error sending request for url (" + quiet.origin + "/api/v1/servers)");
    EXPECT_GE(waited, std::chrono::milliseconds(600));
    EXPECT_LT(waited, std::chrono::seconds(4)); // the connect bound fired, not the total
}

// Requests waiting on a service that never answers leave the only worker free: the status
// query is answered while every one of them is still pending. (A request that held its
// worker would hold the status query behind it until its connect bound ended it.)
TEST(ServiceClient, PendingRequestsHoldNoWorker)
{
    AppData data;
    auto silent = std::make_unique<TcpPeer>(PeerKind::silent, "127.77.15.1");
    // Commands here reach the silent peer on its own loopback address, with no CA file.
    app::CommandContext hung{data, {"https://127.77.15.1:" + std::to_string(silent->port()), ""}, {}, "0.1.16"};
    asio::thread_pool one_worker(1);

    std::atomic<int> requests_answered = 0;
    // Three get_servers calls are queued before the status query, on a pool with a single thread.
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(app::dispatch_command(hung, one_worker.get_executor(), "get_servers", json::object(),
            [&](Result<json>) { requests_answered++; }));
    auto status = std::make_shared<std::promise<int>>();
    auto status_answer = status->get_future();
    // The status answer records how many requests had finished at that moment, or -1 if the query
    // failed or did not report false. So 0 proves it ran while all three were still pending.
    ASSERT_TRUE(app::dispatch_command(hung, one_worker.get_executor(), "get_connection_status", json::object(),
        [&, status](Result<json> r) { status->set_value(r && *r == false ? requests_answered.load() : -1); }));

    ASSERT_EQ(status_answer.wait_for(std::chrono::seconds(60)), std::future_status::ready); // a guard, not a bound
    EXPECT_EQ(status_answer.get(), 0) << "the status answer came only after requests had ended";
    silent.reset(); // the peer hangs up: the requests end with a sending failure
    // join waits for the three requests to end after the peer hung up, so all three answers are
    // counted.
    one_worker.join();
    EXPECT_EQ(requests_answered.load(), 3);
}

TEST(ServiceClient, HonoursTheProxyFromTheEnvironment)
{
    HttpsTestService svc([](httplib::Server& s) { s.Get("/api/v1/servers", answer(200, "[]")); });
    // A proxy that refuses connections: the request cannot go around it.
    ScopedProxyEnvironment env("http://127.0.0.1:1");
    auto through = Harness(svc.endpoint()).call("get_servers");
    env.bypass("127.0.0.1");
    auto around = Harness(svc.endpoint()).call("get_servers");
    // The failure when going through the proxy names the service URL, not the proxy.
    EXPECT_EQ(error_of(through), "error sending request for url (" + svc.origin() + "/api/v1/servers)");
    EXPECT_TRUE(around) << around.error();
}
