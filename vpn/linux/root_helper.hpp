#pragma once
// Starting tarvexvpn-helper as root: through pkexec with our polkit action
// (com.tarvexvpn.app.helper), or, where polkit does not authorise it or pkexec is
// missing, through "sudo -n" with a rule that names this one helper.
#include "common/result.hpp"
#include "vpn/linux/helper_request.hpp"
#include "vpn/tunnel_options.hpp"

#include <asio/awaitable.hpp>
#include <string>

namespace tarvex::vpn::linux_tunnel {

// The page's text for a dismissed administrator dialog, as on macOS.
inline constexpr char dialog_cancelled_text[] = "execution error: User canceled. (-128)";
inline constexpr char not_authorised_text[] =
    "Not authorised to manage the VPN tunnel: the system's policy (polkit action "
    "com.tarvexvpn.app.helper) refused the helper, and no sudo rule allows it";

std::string helper_path(const TunnelOptions& opts);

// Runs the helper with the request on its standard input; its standard output on success,
// else one failure text.
asio::awaitable<Result<std::string>> run_helper(TunnelOptions opts, HelperRequest request);

} // namespace tarvex::vpn::linux_tunnel
