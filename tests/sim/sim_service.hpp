#pragma once
// The service's connection endpoints for the simulated macOS: POST
// /api/v1/connection/connect answers with scripted replies (by default a WireGuard
// configuration for the namespaced peer), /api/v1/connection/disconnect is counted.
// Runs on the client namespace's own loopback (construct it after boot_machine).
#include "tests/support/https_test_service.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvex::sim {

struct Reply {
    int status = 200;
    nlohmann::json body;
};

struct ServiceLog {
    std::vector<nlohmann::json> connect_bodies;
    std::vector<std::string> connect_tokens; // Authorization headers
    int disconnects = 0;
    std::vector<std::string> order; // "connect" / "disconnect", as they came
};

struct SimService {
    std::mutex lock;
    std::deque<Reply> scripted; // answered first, one per connect request
    Reply usual;                // then this one
    ServiceLog log;
    std::unique_ptr<test::HttpsTestService> https;
};

// A service whose usual connect reply carries config_string.
std::unique_ptr<SimService> start_service(const std::string& config_string);
ServiceLog service_log(SimService& service);
void clear_log(SimService& service);
void script_replies(SimService& service, std::vector<Reply> replies);

} // namespace tarvex::sim
