#pragma once
// The tunnel as the application sees it: the five connection commands, logout's teardown
// and the start-up check. One back end per platform implements these (vpn/macos/ or
// vpn/linux/); vpn/CMakeLists.txt picks it, and nothing above vpn/ knows which.
#include "common/app_data.hpp"
#include "common/result.hpp"
#include "service/endpoint.hpp"
#include "vpn/connect_request.hpp"
#include "vpn/tunnel_options.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvex::vpn {

asio::awaitable<Result<nlohmann::json>> connect_vpn(AppData& data, const service::Endpoint& ep,
    const TunnelOptions& opts, ConnectRequest req);
asio::awaitable<Result<nlohmann::json>> disconnect_vpn(AppData& data, const service::Endpoint& ep, TunnelOptions opts);
nlohmann::json get_connection_status(const AppData& data);
asio::awaitable<nlohmann::json> check_connection_health(AppData& data);
asio::awaitable<nlohmann::json> get_connection_stats(TunnelOptions opts);

// logout's teardown: the full teardown with its fallbacks, outcome ignored.
asio::awaitable<void> teardown_for_logout(TunnelOptions opts);

// At start-up: whether a tunnel of ours is up. A back end that keeps a record of what it
// changed undoes a crashed run's leftovers first when no tunnel is alive.
bool tunnel_alive_at_start(const TunnelOptions& opts);

} // namespace tarvex::vpn
