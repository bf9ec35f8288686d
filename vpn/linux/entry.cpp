// The Linux back end behind the platform-neutral tunnel functions.
#include "vpn/tunnel.hpp"

#include "common/async.hpp"
#include "vpn/connection_flow.hpp"
#include "vpn/linux/probes.hpp"
#include "vpn/linux/root_helper.hpp"
#include "vpn/linux/tunnel.hpp"

namespace tarvex::vpn {

namespace {

TunnelSteps steps(const TunnelOptions& opts)
{
    return TunnelSteps{
        [opts](std::string config, bool kill_switch) {
            return linux_tunnel::activate_tunnel(std::move(config), kill_switch, opts);
        },
        [opts] { return linux_tunnel::deactivate_tunnel(opts); },
    };
}

} // namespace

asio::awaitable<Result<nlohmann::json>> connect_vpn(AppData& data, const service::Endpoint& ep,
    const TunnelOptions& opts, ConnectRequest req)
{
    co_return co_await connect_through(data, ep, std::move(req), steps(opts));
}

asio::awaitable<Result<nlohmann::json>> disconnect_vpn(AppData& data, const service::Endpoint& ep, TunnelOptions opts)
{
    co_return co_await disconnect_through(data, ep, steps(opts));
}

nlohmann::json get_connection_status(const AppData& data) { return read_connected(data); }

// The interface and its counters are read from /sys: no process, no wait.
asio::awaitable<nlohmann::json> check_connection_health(AppData& data)
{
    bool alive = linux_tunnel::check_tunnel_alive();
    write_connected(data, alive);
    co_return alive;
}

asio::awaitable<nlohmann::json> get_connection_stats(TunnelOptions)
{
    auto counters = linux_tunnel::tunnel_transfer().value_or(linux_tunnel::Transfer{});
    co_return nlohmann::json{{"download_bytes", counters.received}, {"upload_bytes", counters.sent}};
}

asio::awaitable<void> teardown_for_logout(TunnelOptions opts)
{
    (void)co_await linux_tunnel::deactivate_tunnel(std::move(opts));
}

bool tunnel_alive_at_start(const TunnelOptions& opts)
{
    // Connected only when the whole tunnel is there: an interface that is up while its
    // record says a setup or a teardown was cut short is half of one (no routes, no
    // resolvers or no kill switch yet, or no longer).
    bool recorded = linux_tunnel::record_present();
    if (linux_tunnel::check_tunnel_alive() && (!recorded || linux_tunnel::record_says_up()))
        return true;
    if (!recorded)
        return false;
    // A record without a whole tunnel: an earlier run crashed or was killed mid-way. (A
    // helper of that run may still be finishing; recover waits for it, and the tunnel it
    // leaves up is kept.)
    (void)run_blocking(linux_tunnel::run_helper(opts, linux_tunnel::verb_only(linux_tunnel::Verb::recover)));
    return linux_tunnel::check_tunnel_alive() && linux_tunnel::record_says_up();
}

} // namespace tarvex::vpn
