/*
 * Runs an HTTPS test server whose two POST handlers record each request in a log shared with the
 * test under the service's mutex. Connect answers from a queue of scripted replies, one per
 * request, and falls back to the usual reply once the queue is empty; disconnect is only counted.
 * The free functions read, clear and extend that same state under the same lock, so a test can
 * script replies and inspect the log while handlers run on the server's threads.
 */
#include "tests/sim/sim_service.hpp"

namespace tarvex::sim {

using nlohmann::json;

std::unique_ptr<SimService> start_service(const std::string& config_string)
{
    auto service = std::make_unique<SimService>();
    service->usual = {200, json{{"config_string", config_string}, {"server", {{"id", "nl-1"}, {"ip", "198.18.0.1"}}}}};
    // The handlers reach the service through this raw pointer, so the SimService must stay alive
    // while the server can still call them.
    SimService* s = service.get();
    service->https = std::make_unique<test::HttpsTestService>([s](httplib::Server& server) {
        server.Post("/api/v1/connection/connect", [s](const httplib::Request& req, httplib::Response& res) {
            Reply reply;
            {
                std::lock_guard guard(s->lock);
                // Parsing with exceptions off stores a discarded value for a body that is not JSON
                // instead of throwing inside the handler.
                s->log.connect_bodies.push_back(json::parse(req.body, nullptr, false));
                s->log.connect_tokens.push_back(req.get_header_value("Authorization"));
                s->log.order.push_back("connect");
                if (s->scripted.empty()) {
                    reply = s->usual;
                } else {
                    reply = s->scripted.front();
                    s->scripted.pop_front();
                }
            }
            res.status = reply.status;
            res.set_content(reply.body.dump(), "application/json");
        });
        server.Post("/api/v1/connection/disconnect", [s](const httplib::Request&, httplib::Response& res) {
            {
                std::lock_guard guard(s->lock);
                s->log.disconnects++;
                s->log.order.push_back("disconnect");
            }
            res.set_content("{}", "application/json");
        });
    });
    return service;
}

ServiceLog service_log(SimService& service)
{
    std::lock_guard guard(service.lock);
    // Returns a copy taken under the lock, so the caller can read it while handlers keep
    // appending.
    return service.log;
}

void clear_log(SimService& service)
{
    std::lock_guard guard(service.lock);
    service.log = {};
}

void script_replies(SimService& service, std::vector<Reply> replies)
{
    std::lock_guard guard(service.lock);
    for (auto& r : replies)
        service.scripted.push_back(std::move(r));
}

} // namespace tarvex::sim
