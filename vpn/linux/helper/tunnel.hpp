#pragma once
// The helper's three actions on the tunnel interface tarvex0.
#include "common/result.hpp"
#include "vpn/linux/helper_request.hpp"

#include <string>

namespace tarvex::vpn::linux_tunnel {

// Routing in the style of wg-quick: WireGuard's own packets carry this mark and use the
// main table; everything else is looked up in the tunnel's table first.
inline constexpr int fwmark = 51820;
inline constexpr int route_table = 51820;

// Brings the tunnel up as the request says. Anything left by an earlier run is removed
// first; on failure whatever was done is undone again.
Status tunnel_up(const HelperRequest& request);
enum class KillSwitch { remove, keep };

// Undoes everything the record (and the fixed names) say is ours. Idempotent: without a
// tunnel or a record it changes nothing and succeeds. KillSwitch::keep leaves our nftables
// table loaded (and recorded) for a rebuild that follows at once.
Status tunnel_down(KillSwitch kill_switch = KillSwitch::remove);
// "handshake=<unix seconds>" and "rx=" / "tx=" lines for the tunnel, read-only.
std::string tunnel_status();

} // namespace tarvex::vpn::linux_tunnel
