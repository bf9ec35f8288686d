#include "vpn/linux/root_helper.hpp"

#include "common/process.hpp"
#include "common/text.hpp"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvex::vpn::linux_tunnel {

namespace {

// pkexec's own exit statuses: the dialog was dismissed, or the action was not authorised
// (also where no agent could ask).
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_refused = 127;

Result<std::string> helper_answer(const Result<ProcessOutput>& run, const std::string& how)
{
    if (!run)
        return fail("Failed to run " + how + ": " + run.error());
    if (exited_ok(*run))
        return run->out;
    std::string err = lossy_trimmed(run->err);
    return fail(err.empty() ? "tarvexvpn-helper failed (" + describe_exit(*run) + ")" : err);
}

// pkexec asks polkitd over the system bus: where no bus answers it can only fail, after
// costing a start of its own.
bool system_bus_answers()
{
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address && *address)
        return true; // somewhere else: pkexec finds out
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_un bus{};
    bus.sun_family = AF_UNIX;
    std::strncpy(bus.sun_path, "/run/dbus/system_bus_socket", sizeof bus.sun_path - 1);
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&bus), sizeof bus) == 0;
    ::close(fd);
    return answered;
}

// sudo's own refusals (no rule, a password needed) start with "sudo:"; the helper's
// failures with "tarvexvpn-helper:".
bool refused_by_sudo(const Result<ProcessOutput>& run)
{
    return !run || (!exited_ok(*run) && lossy_trimmed(run->err).starts_with("sudo:"));
}

} // namespace

std::string helper_path(const TunnelOptions& opts) { return opts.helper_dir + "/tarvexvpn-helper"; }

asio::awaitable<Result<std::string>> run_helper(TunnelOptions opts, HelperRequest request)
{
    std::string helper = helper_path(opts);
    std::string input = format_request(request);
    // Without a system bus there is no polkit to authorise it: as refused.
    Result<ProcessOutput> pkexec = ProcessOutput{pkexec_refused, 0, {}, {}};
    if (system_bus_answers()) {
        std::vector<std::string> by_pkexec{"pkexec", helper};
        pkexec = co_await run_process_async(std::move(by_pkexec), input);
    }
    if (pkexec && pkexec->term_signal == 0 && pkexec->exit_code == pkexec_dismissed)
        co_return fail(dialog_cancelled_text);
    bool refused = pkexec && pkexec->term_signal == 0 && pkexec->exit_code == pkexec_refused;
    if (pkexec && !refused)
        co_return helper_answer(pkexec, "pkexec");
    // pkexec is missing, or polkit said no: a sudo rule for this helper alone may still
    // allow it. Without such a rule sudo refuses before the helper starts.
    std::vector<std::string> by_sudo{"sudo", "-n", helper};
    auto sudo = co_await run_process_async(std::move(by_sudo), input);
    if (refused_by_sudo(sudo))
        co_return fail(refused ? std::string(not_authorised_text) : "Failed to run pkexec: " + pkexec.error());
    co_return helper_answer(sudo, "sudo");
}

} // namespace tarvex::vpn::linux_tunnel
