#pragma once
// The account, catalogue and version commands. Each answers a JSON value or one failure text.
#include "common/app_data.hpp"
#include "common/result.hpp"
#include "service/endpoint.hpp"

#include <asio/awaitable.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarvex::service {

using nlohmann::json;

Result<json> login(AppData& data, const Endpoint& ep, const std::string& email, const std::string& password);
Result<json> register_account(AppData& data, const Endpoint& ep, const std::string& email, const std::string& password);
Result<json> get_saved_auth(AppData& data, const Endpoint& ep);
Result<json> refresh_user(AppData& data, const Endpoint& ep);
// Takes the tunnel down first (through teardown) when it is believed up; never fails.
json logout(AppData& data, const std::function<void()>& teardown);

Result<json> get_servers(const Endpoint& ep);
// Suspends while connecting: holds no worker thread during the 3 s deadline.
asio::awaitable<Result<json>> ping_server(std::string ip);

Result<json> check_for_updates(const Endpoint& ep, std::string_view app_version);

} // namespace tarvex::service
