#include "vpn/macos/commands.hpp"

#include "vpn/connection_flow.hpp"
#include "vpn/macos/probes.hpp"
#include "vpn/macos/tunnel.hpp"

#include <memory>
#include <optional>

namespace tarvex::vpn::macos {

namespace {

using Answer = std::shared_ptr<std::optional<bool>>;

// Nothing runs as root, not even the check, for a daemon that is not this build's: the
// activation refuses it before it would use the answer.
asio::awaitable<void> ask_passwordless(TunnelOptions opts, Answer answer)
{
    if (!bundle_daemon_is_ours(opts))
        co_return;
    *answer = co_await passwordless_sudo();
}

// The service side is shared with every back end; these are the macOS tunnel's steps. The
// password-less check needs nothing from the service, so it runs beside the connect request
// and the activation takes its answer.
TunnelSteps steps(const TunnelOptions& opts)
{
    auto passwordless = std::make_shared<std::optional<bool>>();
    return {
        [opts, passwordless](std::string config, bool kill_switch) {
            return activate_tunnel(std::move(config), kill_switch, opts, *passwordless);
        },
        [opts] { return deactivate_tunnel(opts); },
        [opts, passwordless] { return ask_passwordless(opts, passwordless); },
    };
}

} // namespace

asio::awaitable<Result<json>> connect_vpn(AppData& data, const service::Endpoint& ep, TunnelOptions opts, ConnectRequest req)
{
    auto tunnel = steps(opts);
    co_return co_await connect_through(data, ep, std::move(req), tunnel);
}

asio::awaitable<Result<json>> disconnect_vpn(AppData& data, const service::Endpoint& ep, TunnelOptions opts)
{
    co_return co_await disconnect_through(data, ep, steps(opts));
}

json get_connection_status(const AppData& data)
{
    return read_connected(data);
}

// Polled every 5 s while connected: the interface's flags are read through a system call,
// which answers as "ifconfig" does (shown side by side in the simulation) without starting it.
asio::awaitable<json> check_connection_health(AppData& data)
{
    bool alive = interface_up_by_system_call();
    write_connected(data, alive);
    co_return alive;
}

asio::awaitable<json> get_connection_stats(TunnelOptions opts)
{
    WgTransfer counters = (co_await get_wg_transfer(opts.helper_dir)).value_or(WgTransfer{});
    co_return json{{"download_bytes", counters.received}, {"upload_bytes", counters.sent}};
}

asio::awaitable<void> teardown_for_logout(TunnelOptions opts)
{
    (void)co_await deactivate_tunnel(std::move(opts));
}

} // namespace tarvex::vpn::macos
