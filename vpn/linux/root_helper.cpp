#include "vpn/linux/root_helper.hpp"

#include "common/process.hpp"
#include "common/text.hpp"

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

asio::awaitable<bool> sudo_allows(const std::string& helper)
{
    std::vector<std::string> argv{"sudo", "-n", "-l", helper};
    auto check = co_await run_process_async(std::move(argv));
    co_return check && exited_ok(*check);
}

} // namespace

std::string helper_path(const TunnelOptions& opts) { return opts.helper_dir + "/tarvexvpn-helper"; }

asio::awaitable<Result<std::string>> run_helper(TunnelOptions opts, HelperRequest request)
{
    std::string helper = helper_path(opts);
    std::string input = format_request(request);
    std::vector<std::string> by_pkexec{"pkexec", helper};
    auto pkexec = co_await run_process_async(std::move(by_pkexec), input);
    if (pkexec && pkexec->term_signal == 0 && pkexec->exit_code == pkexec_dismissed)
        co_return fail(dialog_cancelled_text);
    bool refused = pkexec && pkexec->term_signal == 0 && pkexec->exit_code == pkexec_refused;
    if (pkexec && !refused)
        co_return helper_answer(pkexec, "pkexec");
    // pkexec is missing, or polkit said no: a sudo rule for this helper alone may still allow it.
    if (!co_await sudo_allows(helper))
        co_return fail(refused ? std::string(not_authorised_text) : "Failed to run pkexec: " + pkexec.error());
    std::vector<std::string> by_sudo{"sudo", "-n", helper};
    co_return helper_answer(co_await run_process_async(std::move(by_sudo), input), "sudo");
}

} // namespace tarvex::vpn::linux_tunnel
