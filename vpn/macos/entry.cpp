// The macOS back end behind the platform-neutral tunnel functions.
#include "vpn/tunnel.hpp"

#include "vpn/macos/commands.hpp"
#include "vpn/macos/paths.hpp"
#include "vpn/macos/private_file.hpp"
#include "vpn/macos/probes.hpp"

#include <unistd.h>

namespace tarvex::vpn {

asio::awaitable<Result<nlohmann::json>> connect_vpn(AppData& data, const service::Endpoint& ep,
    const TunnelOptions& opts, ConnectRequest req)
{
    co_return co_await macos::connect_vpn(data, ep, opts, std::move(req));
}

Result<nlohmann::json> disconnect_vpn(AppData& data, const service::Endpoint& ep, const TunnelOptions& opts)
{
    return macos::disconnect_vpn(data, ep, opts);
}

nlohmann::json get_connection_status(const AppData& data) { return macos::get_connection_status(data); }
nlohmann::json check_connection_health(AppData& data) { return macos::check_connection_health(data); }
nlohmann::json get_connection_stats(const TunnelOptions& opts) { return macos::get_connection_stats(opts); }
void teardown_for_logout(const TunnelOptions& opts) { macos::teardown_for_logout(opts); }

// The macOS tunnel keeps no record to recover from: its teardown scripts are installed.
// A run killed between writing the configuration and launching the setup leaves the
// private key in its private directory; with no tunnel up nothing needs it.
bool tunnel_alive_at_start(const TunnelOptions&)
{
    bool alive = macos::check_tunnel_alive();
    if (!alive) {
        macos::remove_leftover_private_dirs();
        ::unlink(macos::old_config_file);
        ::unlink(macos::old_launch_file);
    }
    return alive;
}

} // namespace tarvex::vpn
