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

asio::awaitable<Result<nlohmann::json>> disconnect_vpn(AppData& data, const service::Endpoint& ep, TunnelOptions opts)
{
    co_return co_await macos::disconnect_vpn(data, ep, std::move(opts));
}

nlohmann::json get_connection_status(const AppData& data) { return macos::get_connection_status(data); }

asio::awaitable<nlohmann::json> check_connection_health(AppData& data)
{
    co_return co_await macos::check_connection_health(data);
}

asio::awaitable<nlohmann::json> get_connection_stats(TunnelOptions opts)
{
    co_return co_await macos::get_connection_stats(std::move(opts));
}

asio::awaitable<void> teardown_for_logout(TunnelOptions opts) { co_await macos::teardown_for_logout(std::move(opts)); }

// The macOS tunnel keeps no record to recover from: its teardown scripts are installed.
// A run killed between writing the configuration and launching the setup leaves the
// private key in its private directory; with no tunnel up nothing needs it.
// The interface's flags are read through a system call, as the health check reads them:
// starting "ifconfig" (and the threads that wait for it) here delays the window.
bool tunnel_alive_at_start(const TunnelOptions&)
{
    bool alive = macos::interface_up_by_system_call();
    if (!alive) {
        macos::remove_leftover_private_dirs();
        ::unlink(macos::old_config_file);
        ::unlink(macos::old_launch_file);
    }
    return alive;
}

} // namespace tarvex::vpn
