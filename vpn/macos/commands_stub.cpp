// Placeholder bodies until the tunnel code lands: honest failures, no tunnel touched.
#include "vpn/macos/commands.hpp"

namespace tarvex::vpn::macos {

// Connect and disconnect both fail with this text, so no tunnel step runs.
static const char not_yet[] = "connection commands are not implemented yet";

asio::awaitable<Result<json>> connect_vpn(AppData&, const service::Endpoint&, const TunnelOptions&, ConnectRequest) { co_return fail(not_yet); }
Result<json> disconnect_vpn(AppData&, const service::Endpoint&, const TunnelOptions&) { return fail(not_yet); }
json get_connection_status(const AppData& data) { return read_connected(data); }
// Health reports the tunnel down and the stats report zero counters, as for an idle tunnel.
json check_connection_health(AppData&) { return false; }
json get_connection_stats() { return json{{"download_bytes", 0}, {"upload_bytes", 0}}; }
void teardown_for_logout(const TunnelOptions&) {}

} // namespace tarvex::vpn::macos

#include "vpn/macos/probes.hpp"

namespace tarvex::vpn::macos {
// These probes answer as when no interface or daemon socket is found: false and no counters.
bool check_tunnel_alive() { return false; }
std::optional<WgTransfer> get_wg_transfer() { return std::nullopt; }
} // namespace tarvex::vpn::macos
