// The macOS back end behind the platform-neutral tunnel functions.
#include "vpn/tunnel.hpp"

#include "vpn/macos/commands.hpp"
#include "vpn/macos/probes.hpp"

namespace tarvex::vpn {

asio::awaitable<Result<nlohmann::json>> connect_vpn(AppData& data, const service::Endpoint& ep,
    const TunnelOptions& opts, ConnectRequest req)
{
    macos::ConnectRequest mac{std::move(req.server_id), req.kill_switch, std::move(req.dns_provider),
        std::move(req.custom_dns)};
    co_return co_await macos::connect_vpn(data, ep, opts, std::move(mac));
}

Result<nlohmann::json> disconnect_vpn(AppData& data, const service::Endpoint& ep, const TunnelOptions& opts)
{
    return macos::disconnect_vpn(data, ep, opts);
}

nlohmann::json get_connection_status(const AppData& data) { return macos::get_connection_status(data); }
nlohmann::json check_connection_health(AppData& data) { return macos::check_connection_health(data); }
nlohmann::json get_connection_stats() { return macos::get_connection_stats(); }
void teardown_for_logout(const TunnelOptions& opts) { macos::teardown_for_logout(opts); }

// The macOS tunnel keeps no record to recover from: its teardown scripts are installed.
bool tunnel_alive_at_start(const TunnelOptions&) { return macos::check_tunnel_alive(); }

} // namespace tarvex::vpn
