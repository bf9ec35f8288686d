#include "vpn/macos/probes.hpp"

#include "common/process.hpp"
#include "vpn/macos/paths.hpp"
#include "vpn/macos/probe_output.hpp"
#include "vpn/macos/root_command.hpp"

namespace tarvex::vpn::macos {

bool check_tunnel_alive()
{
    auto run = run_process({"ifconfig", interface_name});
    if (!run || !exited_ok(*run))
        return false;
    return interface_listed_up(run->out);
}

std::optional<WgTransfer> get_wg_transfer(std::string_view helper_dir)
{
    // The exit status says nothing the output does not: an unreachable socket prints nothing.
    auto run = run_process({"perl", "-MIO::Socket::UNIX", "-e", transfer_program});
    if (run)
        if (auto counters = parse_transfer(run->out))
            return counters;
    auto helped = run_process({"sudo", "-n", helper_paths(helper_dir).stats});
    if (!helped || !exited_ok(*helped))
        return std::nullopt;
    return parse_transfer(helped->out);
}

} // namespace tarvex::vpn::macos
