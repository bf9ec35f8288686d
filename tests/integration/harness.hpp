#pragma once
// Drives commands through the dispatcher, as the shell does, and records what the test
// service received.
#include "app/commands/dispatcher.hpp"
#include "tests/support/https_test_service.hpp"

#include <asio/thread_pool.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace tarvex::test {

using nlohmann::json;

struct Harness {
    asio::thread_pool pool{4};
    AppData data;
    app::CommandContext ctx;

    explicit Harness(service::Endpoint ep) : ctx{data, std::move(ep), {}, "0.1.16"} {}

    // Dispatches and waits for the single answer.
    Result<json> call(std::string_view name, json args = json::object())
    {
        auto promise = std::make_shared<std::promise<Result<json>>>();
        auto answer = promise->get_future();
        if (!app::dispatch_command(ctx, pool.get_executor(), name, std::move(args),
                [promise](Result<json> r) { promise->set_value(std::move(r)); }))
            return fail("not dispatched");
        if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
            return fail("no answer within 120 s");
        return answer.get();
    }
};

// One request as the service saw it.
struct Seen {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
};

// Requests seen by a test service, in arrival order; handlers run on its threads.
class RequestLog {
public:
    void add(const httplib::Request& req)
    {
        std::lock_guard lock(m_);
        seen_.push_back({req.method, req.path, {req.headers.begin(), req.headers.end()}, req.body});
    }
    std::vector<Seen> all() const
    {
        std::lock_guard lock(m_);
        return seen_;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_);
        return seen_.size();
    }

private:
    mutable std::mutex m_;
    std::vector<Seen> seen_;
};


// A handler answering status with a fixed body (JSON content type whatever the body is).
inline httplib::Server::Handler answer(int status, std::string body, RequestLog* log = nullptr)
{
    return [status, body = std::move(body), log](const httplib::Request& req, httplib::Response& res) {
        if (log)
            log->add(req);
        res.status = status;
        res.set_content(body, "application/json");
    };
}

inline std::string file_text(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline unsigned mode_of(const std::filesystem::path& p)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

inline std::string error_of(const Result<json>& r) { return r ? "(success: " + r->dump() + ")" : r.error(); }

} // namespace tarvex::test
