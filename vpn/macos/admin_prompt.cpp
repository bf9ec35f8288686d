/*
 * Runs a shell command as root behind the administrator dialog. The command is escaped for an
 * AppleScript string literal, wrapped in an osascript argv, and run asynchronously; its trimmed
 * output or error text becomes the result.
 */
#include "vpn/macos/admin_prompt.hpp"

#include "common/process.hpp"
#include "common/text.hpp"

namespace tarvex::vpn::macos {

std::string applescript_escape(std::string_view command)
{
    std::string out;
    out.reserve(command.size() + 16);
    for (char c : command) {
        // Backslashes and quotes are handled in one pass, so the backslash added before a quote is
        // never doubled again; e.g. a\"b becomes a\\\"b.
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out.push_back(c);
    }
    return out;
}

std::vector<std::string> admin_prompt_argv(std::string_view command)
{
    return {"osascript", "-e",
        "do shell script \"" + applescript_escape(command) + "\" with administrator privileges"};
}

asio::awaitable<Result<std::string>> run_as_admin(std::string command)
{
    auto run = co_await run_process_async(admin_prompt_argv(command));
    if (!run)
        co_return fail("Failed to run osascript: " + run.error());
    if (exited_ok(*run))
        co_return lossy_trimmed(run->out);
    std::string err = lossy_trimmed(run->err);
    // When standard error is empty, the trimmed standard output becomes the failure text, and that
    // may itself be empty.
    if (err.empty())
        co_return fail(lossy_trimmed(run->out));
    co_return fail(err);
}

} // namespace tarvex::vpn::macos
