#pragma once
// A small W3C WebDriver client for WebKitWebDriver, and helpers to start the real
// application under it. See README.md in this folder.
#include "common/result.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvex::test {

// Starts a program in the background with extra environment; its output goes to log.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const std::string& log);
// SIGTERM, then waits for it.
void stop(pid_t pid);

// A WebKitWebDriver server on its own port.
struct WebDriver {
    pid_t pid = -1;
    int port = 0;

    // Starts the driver; the application it launches inherits env.
    static Result<WebDriver> start(const std::map<std::string, std::string>& env, const std::string& log);
    void shut_down();
};

struct Session {
    int port = 0;
    std::string id;

    // Launches the application at binary and attaches to its window.
    static Result<Session> open(const WebDriver& driver, const std::string& binary);
    Result<nlohmann::json> execute(const std::string& script, nlohmann::json args = nlohmann::json::array());
    // The script gets a callback as its last argument and must call it with the result.
    Result<nlohmann::json> execute_async(const std::string& script, nlohmann::json args = nlohmann::json::array());
    Result<nlohmann::json> command(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
    // The page as a PNG, through the driver.
    Result<std::string> screenshot_png();
    void close();
};

// Calls window.__TARVEX__.invoke(name, args) in the page: {"ok": value} or {"error": text}.
Result<nlohmann::json> invoke_in_page(Session& session, const std::string& name, const nlohmann::json& args);

} // namespace tarvex::test
