// Replies that are not what the service should send: an HTML page, an empty body, a body
// without end. Each ends in the client's body failure text, and the memory a reply can take
// is bounded (the client reads at most 16 MiB of one body).
#include "tests/integration/harness.hpp"
#include "tests/support/scoped_home.hpp"

#include <atomic>

using namespace tarvex;
using namespace tarvex::test;

namespace {

const json credentials = {{"email", "a@b.c"}, {"password", "pw"}};

// A handler that streams body in chunks of `chunk` bytes until `limit` bytes went out (or
// the client hangs up), counting what was sent.
httplib::Server::Handler streaming(std::size_t limit, std::atomic<std::size_t>& sent)
{
    return [limit, &sent](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [limit, &sent](size_t, httplib::DataSink& sink) {
            static const std::string chunk = "[" + std::string(64 * 1024 - 1, ' ');
            if (sent >= limit) {
                sink.done();
                return true;
            }
            if (!sink.write(chunk.data(), chunk.size()))
                return false;
            sent += chunk.size();
            return true;
        });
    };
}

} // namespace

TEST(BodyFaults, HtmlAndEmptyBodiesGiveTheDecodingText)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* content_type;
    };
    const Case cases[] = {
        {"HTML error page", 502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"},
        {"HTML with success status", 200, "<!doctype html><title>Welcome</title>", "text/html"},
        {"empty success", 200, "", "application/json"},
        {"empty rejection", 401, "", "application/json"},
        {"truncated JSON", 200, R"({"token":"t","user":{"email")", "application/json"},
    };
    for (const auto& c : cases) {
        HttpsTestService svc([&](httplib::Server& s) {
            auto handler = [&c](const httplib::Request&, httplib::Response& res) {
                res.status = c.status;
                res.set_content(c.body, c.content_type);
            };
            s.Post("/api/v1/auth/login", handler);
            s.Get("/api/v1/servers", handler);
        });
        ScopedHome home;
        Harness h(svc.endpoint());
        EXPECT_EQ(error_of(h.call("login", credentials)), "error decoding response body") << c.name;
        EXPECT_EQ(error_of(h.call("get_servers")), "error decoding response body") << c.name;
        EXPECT_EQ(read_token(h.data), std::nullopt) << c.name;
    }
}

TEST(BodyFaults, EndlessBodyIsCutOffAtTheCap)
{
    std::atomic<std::size_t> sent{0};
    HttpsTestService svc([&](httplib::Server& s) { s.Get("/api/v1/servers", streaming(SIZE_MAX, sent)); });
    const auto start = std::chrono::steady_clock::now();
    auto r = Harness(svc.endpoint()).call("get_servers");
    EXPECT_EQ(error_of(r), "error decoding response body");
    // The client hung up after its 16 MiB; what the server got out beyond that sat in
    // socket buffers, not in the client's memory.
    EXPECT_GE(sent.load(), 16u << 20);
    EXPECT_LT(sent.load(), 32u << 20);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50)); // long before the 60 s bound
}

TEST(BodyFaults, LargeBodyBelowTheCapIsRead)
{
    // 12 MiB of catalogue: well above any real one, still read whole.
    const std::string big = json(std::vector<std::string>(12 * 1024, std::string(1020, 'x'))).dump();
    HttpsTestService svc([&](httplib::Server& s) { s.Get("/api/v1/servers", answer(200, big)); });
    auto r = Harness(svc.endpoint()).call("get_servers");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 12u * 1024);
}
