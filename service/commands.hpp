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

// Each suspends while its request is out: none holds a worker thread.
asio::awaitable<Result<json>> login(AppData& data, Endpoint ep, std::string email, std::string password);
asio::awaitable<Result<json>> register_account(AppData& data, Endpoint ep, std::string email, std::string password);
asio::awaitable<Result<json>> get_saved_auth(AppData& data, Endpoint ep);
asio::awaitable<Result<json>> refresh_user(AppData& data, Endpoint ep);
// Takes the tunnel down first (through teardown) when it is believed up; never fails.
asio::awaitable<json> logout(AppData& data, std::function<asio::awaitable<void>()> teardown);

asio::awaitable<Result<json>> get_servers(Endpoint ep);
// Suspends while connecting: holds no worker thread during the 3 s deadline.
asio::awaitable<Result<json>> ping_server(std::string ip);

asio::awaitable<Result<json>> check_for_updates(Endpoint ep, std::string app_version);

} // namespace tarvex::service
