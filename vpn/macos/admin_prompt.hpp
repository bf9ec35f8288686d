#pragma once
// Root rights through the system's administrator dialog: osascript runs an AppleScript
// "do shell script … with administrator privileges" command.
#include "common/result.hpp"

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::vpn::macos {

// For an AppleScript string literal: "\" becomes "\\", then "\"" becomes "\\\"".
std::string applescript_escape(std::string_view command);

// The argv that asks osascript to run command as root.
std::vector<std::string> admin_prompt_argv(std::string_view command);

// Waits for the dialog and the command. Success: the command's output, trimmed. Failure:
// "Failed to run osascript: …" when it cannot start, otherwise osascript's standard error
// (or its output when that is empty), trimmed; a cancelled dialog says "User canceled".
asio::awaitable<Result<std::string>> run_as_admin(std::string command);

} // namespace tarvex::vpn::macos
