#pragma once
// Replaces the installed bundle with the one in a verified update archive.
//
// The archive is unpacked into a fresh temporary directory. The installed bundle is then
// moved aside into a second one and the new bundle moved into its place; if that second
// move fails, the old bundle is moved back, so the application is never left missing.
// When the installed bundle may not be moved for lack of permission, the same swap runs
// as root through the system's administrator prompt (osascript "do shell script ... with
// administrator privileges"). Afterwards the bundle is touched so the system notices the
// change, and the temporary directories are removed.
#include "common/result.hpp"
#include "common/text.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvex::service::updater {

inline constexpr std::string_view move_failed = "Failed to move the new app into place";

Status install_bundle(std::string_view archive, const std::filesystem::path& bundle);

enum class SwapOutcome {
    done,          // the new bundle is in place, the old one in the aside directory
    not_permitted, // the installed bundle may not be moved: nothing changed
    failed,        // nothing changed (the old bundle was moved back)
    stranded,      // the old bundle could not be moved back: it is still in the aside directory
};

// Moves bundle into aside_dir, then unpacked to bundle's path, moving the old bundle back
// when the second move fails.
SwapOutcome swap_bundle(const std::filesystem::path& bundle, const std::filesystem::path& unpacked,
    const std::filesystem::path& aside_dir);

using tarvex::shell_quote;

// An AppleScript string literal: quotes and backslashes escaped.
std::string applescript_string(std::string_view text);

// The shell command run with administrator rights: the same swap with the same recovery,
// then the old bundle (owned by someone else) removed from aside_dir.
std::string privileged_swap_command(const std::filesystem::path& bundle, const std::filesystem::path& unpacked,
    const std::filesystem::path& aside_dir);

// The AppleScript that runs command with administrator privileges.
std::string administrator_script(std::string_view command);

} // namespace tarvex::service::updater
