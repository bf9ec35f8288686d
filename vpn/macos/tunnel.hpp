#pragma once
// Bringing the tunnel up and down.
#include "common/result.hpp"
#include "vpn/macos/tunnel_options.hpp"

#include <asio/awaitable.hpp>
#include <string>

namespace tarvex::vpn::macos {

// Writes the configuration to its private file, builds the setup script, starts it as
// root (password-less sudo, else the administrator dialog) and waits until the interface
// is up. After opts.activation_limit without it: one teardown, then the timeout text with
// the setup log. Suspends only in its waits.
asio::awaitable<Status> activate_tunnel(std::string config, bool kill_switch, TunnelOptions opts);

// The installed full teardown through "sudo -n"; else the full teardown text through the
// dialog (then "pkill -f boringtun" as the user); else the route cleanup.
asio::awaitable<Status> deactivate_tunnel(TunnelOptions opts);

// The installed route cleanup through "sudo -n" only: true when it ran with status 0.
asio::awaitable<bool> cleanup_routes(TunnelOptions opts);

} // namespace tarvex::vpn::macos
