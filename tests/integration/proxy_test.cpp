// A system proxy between the client and the service: its refusal of the tunnel is a
// failure to send, never the service's answer, so a saved session survives it.
#include "service/token_store.hpp"
#include "tests/integration/harness.hpp"
#include "tests/support/connect_proxy.hpp"
#include "tests/support/proxy_environment.hpp"
#include "tests/support/scoped_home.hpp"

#include <fstream>

using namespace tarvex;
using namespace tarvex::test;
namespace fs = std::filesystem;

namespace {

// The profile the service sends on 200; a restored session comes back as this object under "user".
const std::string profile = R"({"email":"user@example.test","is_active":true})";

// A fresh scoped home has no token directory, so it is created before the file is written.
void write_token_file(const ScopedHome& home, const std::string& text)
{
    fs::create_directories(home.token_file().parent_path());
    std::ofstream(home.token_file(), std::ios::binary) << text;
}

// The first line a client sends to a CONNECT proxy to open a tunnel to the test service's loopback
// port; each test compares the proxy's first recorded request with it.
std::string connect_line(const HttpsTestService& svc)
{
    return "CONNECT 127.0.0.1:" + std::to_string(svc.port()) + " HTTP/1.1";
}

} // namespace

TEST(Proxy, ARefusedTunnelKeepsTheSavedSession)
{
    // Each kind of refusal, with a label added to any failure message: 403, 407, and the proxy
    // closing the connection.
    const std::pair<ProxyAnswer, const char*> refusals[] = {
        {ProxyAnswer::forbidden, "403"},
        {ProxyAnswer::auth_required, "407"},
        {ProxyAnswer::hang_up, "connection closed"},
    };
    // Every refusal gets its own service, proxy, proxy environment and home, so nothing carries
    // over between iterations.
    for (const auto& [how, label] : refusals) {
        RequestLog log;
        HttpsTestService svc([&](httplib::Server& s) { s.Get("/api/v1/user/profile", answer(200, profile, &log)); });
        ConnectProxy proxy(how);
        ScopedProxyEnvironment env(proxy.url());
        ScopedHome home;
        write_token_file(home, "tok-saved");
        Harness h(svc.endpoint());
        // The expected error is identical for all three refusals and names the service's URL, not
        // the proxy's.
        const std::string sending = "error sending request for url (" + svc.origin() + "/api/v1/user/profile)";

        // The refusal is a send failure, so the saved token stays on disk unchanged and load_token
        // still returns it.
        EXPECT_EQ(error_of(h.call("get_saved_auth")), sending) << label;
        EXPECT_EQ(file_text(home.token_file()), "tok-saved") << label;
        EXPECT_EQ(service::load_token(), "tok-saved") << label;

        // refresh_user reports no "profile status" either: the service never spoke.
        write_token(h.data, "tok-saved");
        EXPECT_EQ(error_of(h.call("refresh_user")), sending) << label;
        EXPECT_EQ(read_token(h.data), "tok-saved") << label;

        // An empty service log shows no request got through, while a non-empty proxy log shows
        // both calls went to the proxy.
        EXPECT_EQ(log.size(), 0u) << label;
        ASSERT_FALSE(proxy.requests().empty()) << label; // the calls did go to the proxy
        EXPECT_EQ(proxy.requests()[0], connect_line(svc)) << label;
    }
}

TEST(Proxy, AnOpenTunnelCarriesTheServiceAnswerBothWays)
{
    // The service's own answers through the proxy: 200 restores the session, 401 ends it.
    for (int status : {200, 401}) {
        RequestLog log;
        HttpsTestService svc([&](httplib::Server& s) {
            // On 401 the body is an error object, which get_saved_auth treats as an ended session
            // rather than a failure.
            s.Get("/api/v1/user/profile", answer(status, status == 200 ? profile : R"({"error":"expired"})", &log));
        });
        ConnectProxy proxy(ProxyAnswer::tunnel);
        ScopedProxyEnvironment env(proxy.url());
        ScopedHome home;
        write_token_file(home, "tok-saved");
        Harness h(svc.endpoint());

        auto r = h.call("get_saved_auth");
        ASSERT_TRUE(r) << status << ": " << r.error();
        // 200 keeps the session in memory and on disk; 401 makes get_saved_auth answer null and
        // deletes the token file.
        if (status == 200) {
            EXPECT_EQ(*r, json({{"user", json::parse(profile)}}));
            EXPECT_EQ(read_token(h.data), "tok-saved");
            EXPECT_EQ(file_text(home.token_file()), "tok-saved");
        } else {
            EXPECT_EQ(*r, json(nullptr));
            EXPECT_FALSE(fs::exists(home.token_file()));
        }
        ASSERT_EQ(log.size(), 1u) << status;
        // The saved token reached the service through the tunnel as a bearer header.
        EXPECT_EQ(log.all()[0].headers.find("Authorization")->second, "Bearer tok-saved");
        // Exactly one CONNECT shows that one call opened one tunnel.
        EXPECT_EQ(proxy.requests(), std::vector<std::string>{connect_line(svc)}) << status;
    }
}

TEST(Proxy, AServiceRedirectingToAnErrorPageIsJudgedByThatPage)
{
    // A filtering proxy in front of the service may send every request to its own HTML
    // page. The page is what came back: never JSON, and its status is judged as usual.
    const std::string page = "<html><body><h1>Access denied</h1>Blocked by the network's proxy.</body></html>";
    // One command, the status the error page is served with, and the expected outcome.
    struct Case {
        const char* command;
        json args;
        int page_status;
        std::string expected; // failure text, or the success value's dump
        bool token_file_kept;
    };
    const json credentials = {{"email", "a@b.c"}, {"password", "pw"}};
    // A 200 page fails as undecodable JSON for every command. A non-2xx page instead meets each
    // command's own status handling: refresh_user reports the status, get_saved_auth answers null
    // and deletes the token file, check_for_updates gives its generic text, and the rest still
    // fail to decode.
    const Case cases[] = {
        {"login", credentials, 200, "error decoding response body", true},
        {"login", credentials, 502, "error decoding response body", true},
        {"get_servers", {}, 200, "error decoding response body", true},
        {"get_servers", {}, 403, "error decoding response body", true},
        {"refresh_user", {}, 200, "error decoding response body", true},
        {"refresh_user", {}, 403, "profile status 403 Forbidden", true},
        {"get_saved_auth", {}, 200, "error decoding response body", true},
        {"get_saved_auth", {}, 502, "null", false},
        {"check_for_updates", {}, 200, "error decoding response body", true},
        {"check_for_updates", {}, 502, "Failed to check for updates", true},
        {"connect_vpn", {{"serverId", "s1"}}, 200, "error decoding response body", true},
        {"connect_vpn", {{"serverId", "s1"}}, 502, "error decoding response body", true},
    };
    for (const auto& c : cases) {
        RequestLog log;
        HttpsTestService svc([&](httplib::Server& s) {
            // Every API request, GET or POST, is logged and sent with a 302 to the page.
            auto to_page = [&](const httplib::Request& req, httplib::Response& res) {
                log.add(req);
                res.set_redirect("/blocked.html", 302);
            };
            s.Get(R"(/api/v1/.*)", to_page);
            s.Post(R"(/api/v1/.*)", to_page);
            s.Get("/blocked.html", [&](const httplib::Request& req, httplib::Response& res) {
                log.add(req);
                // The handler reads c by reference, which is safe because the call it serves
                // finishes within this same iteration.
                res.status = c.page_status;
                res.set_content(page, "text/html");
            });
        });
        ScopedHome home;
        write_token_file(home, "tok-saved");
        Harness h(svc.endpoint());
        write_token(h.data, "tok-saved");

        auto r = h.call(c.command, c.args);
        // Both outcomes become one string, so a success such as get_saved_auth's null compares as
        // "null".
        const std::string got = r ? r->dump() : r.error();
        EXPECT_EQ(got, c.expected) << c.command << " " << c.page_status;
        EXPECT_EQ(fs::exists(home.token_file()), c.token_file_kept) << c.command << " " << c.page_status;
        // Two logged requests mean the client followed the redirect once and did not retry.
        ASSERT_EQ(log.size(), 2u) << c.command; // the call and the page, nothing retried
        EXPECT_EQ(log.all()[1].path, "/blocked.html");
        // No command, not even connect_vpn, leaves the connected flag set after reaching the page.
        EXPECT_FALSE(read_connected(h.data));
    }
}
