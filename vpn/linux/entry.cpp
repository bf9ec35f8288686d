// The Linux back end behind the platform-neutral tunnel functions.
#include "vpn/tunnel.hpp"

#include "vpn/connection_flow.hpp"
#include "vpn/linux/probes.hpp"
#include "vpn/linux/root_helper.hpp"
#include "vpn/linux/tunnel.hpp"

namespace tarvex::vpn {

namespace {

TunnelSteps steps(const TunnelOptions& opts)
{
    return TunnelSteps{
        [opts](std::string config, bool kill_switch) -> asio::awaitable<Status> {
            co_return linux_tunnel::activate_tunnel(config, kill_switch, opts);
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

Result<nlohmann::json> disconnect_vpn(AppData& data, const service::Endpoint& ep, const TunnelOptions& opts)
{
    return disconnect_through(data, ep, steps(opts));
}

nlohmann::json get_connection_status(const AppData& data) { return read_connected(data); }

nlohmann::json check_connection_health(AppData& data)
{
    bool alive = linux_tunnel::check_tunnel_alive();
    write_connected(data, alive);
    return alive;
}

nlohmann::json get_connection_stats(const TunnelOptions&)
{
    auto counters = linux_tunnel::tunnel_transfer().value_or(linux_tunnel::Transfer{});
    return nlohmann::json{{"download_bytes", counters.received}, {"upload_bytes", counters.sent}};
}

void teardown_for_logout(const TunnelOptions& opts) { (void)linux_tunnel::deactivate_tunnel(opts); }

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
    (void)linux_tunnel::run_helper(opts, linux_tunnel::verb_only(linux_tunnel::Verb::recover));
    return linux_tunnel::check_tunnel_alive() && linux_tunnel::record_says_up();
}

} // namespace tarvex::vpn
