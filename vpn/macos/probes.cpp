#include "vpn/macos/probes.hpp"

#include "common/process.hpp"
#include "vpn/macos/paths.hpp"
#include "vpn/macos/probe_output.hpp"

namespace tarvex::vpn::macos {

bool check_tunnel_alive()
{
    auto run = run_process({"ifconfig", interface_name});
    if (!run || !exited_ok(*run))
        return false;
    return interface_listed_up(run->out);
}

std::optional<WgTransfer> get_wg_transfer()
{
    // The exit status says nothing the output does not: an unreachable socket prints nothing.
    auto run = run_process({"perl", "-MIO::Socket::UNIX", "-e", transfer_program});
    if (!run)
        return std::nullopt;
    return parse_transfer(run->out);
}

} // namespace tarvex::vpn::macos
