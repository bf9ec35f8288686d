#pragma once
// Bringing the tunnel up and down.
#include "common/result.hpp"
#include "vpn/macos/tunnel_options.hpp"

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

namespace tarvex::vpn::macos {

// Whether "sudo -n" runs a command without asking for a password.
asio::awaitable<bool> passwordless_sudo();

// Whether the bundle's daemon is found and is the one this build ships (a probe: false
// for anything else).
bool bundle_daemon_is_ours(const TunnelOptions& opts);

// Writes the configuration to its private file, builds the setup script, starts it as
// root (password-less sudo, else the administrator dialog) and waits until the interface
// is up. After opts.activation_limit without it: one teardown, then the timeout text with
// the setup log. Suspends only in its waits. passwordless: passwordless_sudo()'s answer when
// the caller already has it (it asks while the service is answering); else it asks itself.
asio::awaitable<Status> activate_tunnel(std::string config, bool kill_switch, TunnelOptions opts,
    std::optional<bool> passwordless = std::nullopt);

// The installed full teardown through "sudo -n"; else the full teardown text through the
// dialog (then "pkill -f boringtun" as the user); else the route cleanup.
asio::awaitable<Status> deactivate_tunnel(TunnelOptions opts);

// The installed route cleanup through "sudo -n" only: true when it ran with status 0.
asio::awaitable<bool> cleanup_routes(TunnelOptions opts);

} // namespace tarvex::vpn::macos
