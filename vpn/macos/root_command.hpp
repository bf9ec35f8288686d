#pragma once
// The one command that runs as root to start the tunnel, on both launch paths.
//
// It installs a root-owned copy of the WireGuard daemon (only when the copy's SHA-256 is
// the one fixed at build time) and root-owned copies of the fixed helper texts into the
// helper directory, writes a sudoers rule that lets the user run exactly those helpers
// (and nothing else) without a password, and starts the setup script through the perl
// launcher. The launcher reads the launch file but runs it only when its SHA-256 matches
// the digest carried in this command, so a launch file rewritten between our write and
// its read is refused. The script itself never appears on a command line.
#include "common/result.hpp"
#include "common/text.hpp"

#include <string>
#include <string_view>

namespace tarvex::vpn::macos {

struct HelperPaths {
    std::string teardown; // the full teardown text
    std::string cleanup;  // the route cleanup text
    std::string stats;    // prints the daemon's counters: its socket is root's alone
    std::string daemon;   // the installed copy of the WireGuard daemon: the one root runs
};

// What activation fails with when the daemon in the bundle is not the one this build
// ships (checked by the user's side before anything runs as root, and by root on its
// own copy before that copy is put in place).
inline constexpr char daemon_changed_text[] =
    "The WireGuard daemon in the application bundle has been changed: its SHA-256 does not match this build's. "
    "Nothing was started; reinstall Tarvex VPN.";
// What activation fails with when visudo refuses the sudoers rule (nothing is replaced).
inline constexpr char sudoers_refused_text[] = "The sudoers rule was refused by visudo; nothing was changed";

HelperPaths helper_paths(std::string_view helper_dir);

using tarvex::shell_quote;

// POSIX portable filename characters (A-Za-z0-9._-), not empty, not starting with "-",
// and not sudoers' own word "ALL": a name that a sudoers rule reads as one user.
bool login_name_portable(std::string_view login);

// The login name names a real account, and it is the account running this process.
// Checked on the user's side, before anything runs as root.
Status check_login_account(std::string_view login);

// An absolute path that sudoers can name exactly: no control characters and none of
// \ * ? [ ] # " (glob and escape characters of sudoers).
Status check_helper_dir(std::string_view helper_dir);

// The rule line, without its line feed: "<login> ALL=(root) NOPASSWD: <teardown> "",
// <cleanup> "", <stats> """ ("" forbids arguments). Spaces, ",", ":" and "=" in the
// paths are escaped for sudoers.
std::string sudoers_rule(std::string_view login, std::string_view helper_dir);

// The single-line perl launcher (run with -MPOSIX -MMIME::Base64 -MDigest::SHA): reads
// launch_path, decodes it, dies unless its SHA-256 is script_sha256, then runs it with
// bash, detached in a new session.
std::string launcher_program(std::string_view launch_path, std::string_view script_sha256);

// An installed teardown script: the text with its PATH pinned right after the "#!" line.
// sudo passes the caller's PATH on unless the system sets secure_path, and a script that
// anyone may run as root must not look its tools up there.
std::string helper_text(std::string_view script, std::string_view root_path);

// The installed counters helper: the probe's perl program, run as root, PATH pinned.
std::string stats_helper_text(std::string_view root_path);

// Copies daemon_source into the helper directory under a temporary name, checks the
// copy's SHA-256 (shasum -a 256) against daemon_sha256 and only then renames it into
// place; otherwise removes the copy, writes daemon_changed_text to standard error and
// exits 1.
std::string install_daemon_command(std::string_view daemon_source, std::string_view helper_dir,
    std::string_view daemon_sha256);

// Writes the rule to a temporary file beside the sudoers file (a name with a "." that sudo
// does not read), checks it with visudo -cf and renames it into place; otherwise removes
// it, writes sudoers_refused_text to standard error and exits 1.
std::string install_sudoers_command(std::string_view rule);

// A SHA-256 in hex: 64 lowercase hex digits.
bool is_sha256_hex(std::string_view text);

// The whole root command for sh. Fails with a clear text when the login name or the helper
// directory cannot be written into the sudoers rule, or the daemon's digest is missing.
// launch_path is the launch file (in the activation's private directory); daemon_source
// is the daemon in the bundle and daemon_sha256 the digest this build fixes for it.
Result<std::string> root_command(std::string_view login, std::string_view helper_dir, std::string_view root_path,
    std::string_view script_sha256, std::string_view launch_path, std::string_view daemon_source,
    std::string_view daemon_sha256);

// The login name of the user running this process.
Result<std::string> current_login_name();

} // namespace tarvex::vpn::macos
