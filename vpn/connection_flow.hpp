#pragma once
// The service side of connecting and disconnecting, shared by the back ends: the connect
// request, the single retry after "already connected", the DNS rewrite, and the
// disconnect notice. The back end supplies the two tunnel steps.
#include "common/app_data.hpp"
#include "common/result.hpp"
#include "service/endpoint.hpp"
#include "vpn/tunnel.hpp"

#include <asio/awaitable.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvex::vpn {

struct TunnelSteps {
    // Brings the tunnel up from a configuration text (after the DNS rewrite).
    std::function<asio::awaitable<Status>(std::string config, bool kill_switch)> activate;
    // Tears it down; the failure text reaches the page.
    std::function<asio::awaitable<Status>()> deactivate;
    // Optional: what the activation can learn before the service answers (whether root is
    // reachable without a prompt, say). It runs while the connect request is under way.
    std::function<asio::awaitable<void>()> ahead;
};

asio::awaitable<Result<nlohmann::json>> connect_through(AppData& data, const service::Endpoint& ep,
    ConnectRequest req, const TunnelSteps& steps);
asio::awaitable<Result<nlohmann::json>> disconnect_through(AppData& data, const service::Endpoint& ep, TunnelSteps steps);

} // namespace tarvex::vpn
