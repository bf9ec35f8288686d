#pragma once
// Bringing the Linux tunnel up and down through the root helper.
#include "common/result.hpp"
#include "vpn/linux/helper_request.hpp"
#include "vpn/tunnel_options.hpp"

#include <asio/awaitable.hpp>
#include <string>

namespace tarvex::vpn::linux_tunnel {

inline constexpr char cleanup_failed_text[] =
    "Не удалось очистить маршруты и DNS. Возможно, потребуется ручная очистка.";

// The helper's "up" request for a configuration text (after the DNS rewrite): all IPv4
// and IPv6 into the tunnel. Key errors carry the decoder's text, as on macOS.
Result<HelperRequest> up_request(std::string_view config, bool kill_switch);

// Asks the helper for "up" and returns once the interface is up (the helper waits briefly
// for the first handshake too).
asio::awaitable<Status> activate_tunnel(std::string config, bool kill_switch, TunnelOptions opts);
// Asks the helper for "down" unless nothing of ours is there.
asio::awaitable<Status> deactivate_tunnel(TunnelOptions opts);
// Whether the helper left a record (readable without root).
bool record_present();
// Whether that record says the tunnel was wholly set up (and no teardown has begun).
bool record_says_up();

} // namespace tarvex::vpn::linux_tunnel
