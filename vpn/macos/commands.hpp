#pragma once
// The five connection commands.
#include "common/app_data.hpp"
#include "common/result.hpp"
#include "service/endpoint.hpp"
#include "vpn/macos/tunnel_options.hpp"
#include "vpn/connect_request.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvex::vpn::macos {

using nlohmann::json;

using ConnectRequest = vpn::ConnectRequest;

// Options by value: the coroutine may run after the caller's temporary is gone.
asio::awaitable<Result<json>> connect_vpn(AppData& data, const service::Endpoint& ep, TunnelOptions opts, ConnectRequest req);
asio::awaitable<Result<json>> disconnect_vpn(AppData& data, const service::Endpoint& ep, TunnelOptions opts);
json get_connection_status(const AppData& data);
asio::awaitable<json> check_connection_health(AppData& data);
asio::awaitable<json> get_connection_stats(TunnelOptions opts = {});

// logout's teardown: the full teardown with its fallbacks, outcome ignored.
asio::awaitable<void> teardown_for_logout(TunnelOptions opts);

} // namespace tarvex::vpn::macos
