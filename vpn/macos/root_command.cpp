/*
 * Builds the single shell line that the administrator dialog runs as root. It first validates the
 * login, helper directory and daemon digest. It then installs a digest-checked copy of the daemon
 * and writes the teardown, route-cleanup and stats helpers, each with a PATH line. Next it
 * installs a sudoers rule that lets this user run those three helpers without a password. Finally
 * it launches the setup script from the launch file once the script's SHA-256 matches. The steps
 * are joined with &&, so the first failure stops everything after it.
 */
#include "vpn/macos/root_command.hpp"

#include "common/base64.hpp"
#include "vpn/macos/paths.hpp"
#include "vpn/macos/probe_output.hpp"
#include "vpn/macos/scripts.hpp"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tarvex::vpn::macos {

namespace {

// Backslash-escapes space, comma, colon and equals, which would otherwise split or end a command
// path in a sudoers rule.
std::string sudoers_escape(std::string_view path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == ',' || c == ':' || c == '=')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The text travels as base64, so the command stays one line whatever the text holds
// (the dialog's AppleScript string never has to carry a line break).
std::string write_decoded(std::string_view text, const std::string& quoted_path)
{
    // q() keeps the base64 text (letters, digits, +, / and =) literal in perl, and base64 never
    // contains the single quote that encloses the program.
    return "perl -MMIME::Base64 -e 'print decode_base64(q(" + base64_encode(text) + "))' > " + quoted_path;
}

} // namespace

HelperPaths helper_paths(std::string_view helper_dir)
{
    // Trailing slashes are dropped but a lone "/" is kept; e.g. "/opt/h//" gives
    // "/opt/h/teardown", and "/" gives "/teardown".
    while (helper_dir.size() > 1 && helper_dir.back() == '/')
        helper_dir.remove_suffix(1);
    std::string dir(helper_dir);
    if (dir != "/")
        dir.push_back('/');
    return {dir + "teardown", dir + "cleanup-routes", dir + "wg-stats", dir + "boringtun"};
}

bool login_name_portable(std::string_view login)
{
    // An empty name, one starting with "-", any character outside the list, and the sudoers
    // keyword ALL, which matches every user, are refused.
    if (login.empty() || login.front() == '-')
        return false;
    for (char c : login) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
        if (!ok)
            return false;
    }
    return login != "ALL";
}

Status check_login_account(std::string_view login)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no limit (-1); a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    const std::string name(login);
    if (::getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found) != 0 || !found)
        return fail("Cannot write the sudoers rule: there is no account named \"" + name + "\"");
    // The name must resolve to this process's effective user, so the rule cannot grant rights to
    // another account.
    if (found->pw_uid != ::geteuid())
        return fail("Cannot write the sudoers rule: the account \"" + name + "\" is not the one running Tarvex VPN");
    return {};
}

bool is_sha256_hex(std::string_view text)
{
    // Only lowercase hex is accepted, so an uppercase digest is refused.
    return text.size() == 64
        && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Status check_helper_dir(std::string_view helper_dir)
{
    bool ok = !helper_dir.empty() && helper_dir.front() == '/';
    for (char c : helper_dir) {
        unsigned char u = static_cast<unsigned char>(c);
        // The directory ends up inside the sudoers rule. Control bytes are refused, as are the
        // characters sudoers reads as escapes, wildcards, comments or quotes.
        if (u < 0x20 || u == 0x7f || std::string_view("\\*?[]#\"").find(c) != std::string_view::npos)
            ok = false;
    }
    if (!ok)
        return fail("The helper directory \"" + std::string(helper_dir)
            + "\" cannot be named in a sudoers rule: it must be an absolute path without control characters or any of \\ * ? [ ] # \"");
    return {};
}

std::string sudoers_rule(std::string_view login, std::string_view helper_dir)
{
    HelperPaths helpers = helper_paths(helper_dir);
    // Each command is followed by "", so sudo allows it only with no arguments.
    return std::string(login) + " ALL=(root) NOPASSWD: " + sudoers_escape(helpers.teardown) + " \"\", "
        + sudoers_escape(helpers.cleanup) + " \"\", " + sudoers_escape(helpers.stats) + " \"\"";
}

std::string launcher_program(std::string_view launch_path, std::string_view script_sha256)
{
    // Reads the base64 launch file and dies unless the decoded text hashes to script_sha256. It
    // then double-forks with a new session, so bash runs the script detached, with its standard
    // streams on /dev/null. The parent waits only for the first child, which exits at once.
    return "open(F,q(<" + std::string(launch_path) + "));my $d=join(q(),<F>);close F;my $s=decode_base64($d); "
        "Digest::SHA::sha256_hex($s) eq q(" + std::string(script_sha256) + ") or die qq(Launch file rejected: its SHA-256 does not match the setup script\\n); "
        "if(fork()==0){POSIX::setsid(); if(fork()==0){open STDIN,q(<),q(/dev/null); open STDOUT,q(>),q(/dev/null); "
        "open STDERR,q(>&),q(STDOUT); open(my $b,q(|-),q(bash)) or exit 1; print $b $s; close $b; exit 0;} exit 0;} "
        "waitpid(-1,0);";
}

std::string helper_text(std::string_view script, std::string_view root_path)
{
    // The PATH line goes right after the first line, so a shebang stays first; e.g.
    // "#!/bin/bash\nrest" becomes "#!/bin/bash\nPATH=<quoted root_path>; export PATH\nrest".
    std::size_t first_line = script.find('\n') + 1;
    return std::string(script.substr(0, first_line)) + "PATH=" + shell_quote(root_path) + "; export PATH\n"
        + std::string(script.substr(first_line));
}

std::string stats_helper_text(std::string_view root_path)
{
    // The stats helper runs transfer_program itself, so its output through "sudo -n" is parsed by
    // parse_transfer like the in-process read.
    return helper_text(std::string("#!/bin/bash\nexec perl -MIO::Socket::UNIX -e ") + shell_quote(transfer_program) + "\n",
        root_path);
}

std::string install_daemon_command(std::string_view daemon_source, std::string_view helper_dir,
    std::string_view daemon_sha256)
{
    // The copy sits beside the daemon as "daemon.new". It replaces the daemon only after its
    // digest matches exactly (grep -x), and it is removed on any failure, which prints the
    // changed-daemon text and exits 1.
    const std::string daemon = shell_quote(helper_paths(helper_dir).daemon);
    const std::string copy = shell_quote(helper_paths(helper_dir).daemon + ".new");
    // The digest is that of root's own copy, in a directory only root can write: the file
    // in the bundle may change at any moment, the copy cannot.
    return "{ rm -f " + copy + " && cp " + shell_quote(daemon_source) + " " + copy + " && chmod 0755 " + copy
        + " && shasum -a 256 " + copy + " | cut -d ' ' -f 1 | grep -qx " + shell_quote(daemon_sha256)
        + " && mv -f " + copy + " " + daemon + " || { rm -f " + copy + "; echo " + shell_quote(daemon_changed_text)
        + " >&2; exit 1; }; }";
}

std::string install_sudoers_command(std::string_view rule)
{
    // sudo skips files in sudoers.d whose names contain a ".": the rule is not in force
    // until visudo has passed it and the rename puts it in place whole.
    const std::string sudoers = sudoers_file;
    const std::string pending = shell_quote(sudoers + ".tmp");
    // printf '%s\n' writes the rule as given, leaving % and backslashes uninterpreted. On any
    // failing step the pending file is removed, the refusal text goes to standard error, and exit
    // 1 stops the whole command.
    return "{ rm -f " + pending + " && printf '%s\\n' " + shell_quote(rule) + " > " + pending + " && chmod 0440 "
        + pending + " && /usr/sbin/visudo -cf " + pending + " >/dev/null && mv -f " + pending + " " + sudoers
        + " || { rm -f " + pending + "; echo " + shell_quote(sudoers_refused_text) + " >&2; exit 1; }; }";
}

Result<std::string> root_command(std::string_view login, std::string_view helper_dir, std::string_view root_path,
    std::string_view script_sha256, std::string_view launch_path, std::string_view daemon_source,
    std::string_view daemon_sha256)
{
    // All three checks run before any text is built, so a refused input yields no command at all.
    if (!login_name_portable(login))
        return fail("Cannot write the sudoers rule: the login name may contain only the letters A-Z and a-z, digits, "
                    "\".\", \"_\" and \"-\", must not begin with \"-\" and must not be \"ALL\"");
    if (auto s = check_helper_dir(helper_dir); !s)
        return fail(s.error());
    if (!is_sha256_hex(daemon_sha256))
        return fail("Cannot start the tunnel: this build fixes no SHA-256 for the WireGuard daemon");

    const HelperPaths helpers = helper_paths(helper_dir);
    // Every path is shell-quoted before it enters the command. The helpers are removed first, so
    // each redirection creates a fresh file.
    const std::string dir = shell_quote(helper_dir);
    const std::string teardown = shell_quote(helpers.teardown);
    const std::string cleanup = shell_quote(helpers.cleanup);
    const std::string stats = shell_quote(helpers.stats);
    // The helpers and the rule are in place before the launcher starts the setup. LAUNCHED is
    // printed only by the original process, and only after every earlier step succeeded, because
    // the launcher dies on a digest mismatch first.
    return "mkdir -p " + dir + " && chown 0:0 " + dir + " && chmod 0755 " + dir
        + " && " + install_daemon_command(daemon_source, helper_dir, daemon_sha256)
        + " && rm -f " + teardown + " " + cleanup + " " + stats
        + " && " + write_decoded(helper_text(full_teardown_script(), root_path), teardown)
        + " && " + write_decoded(helper_text(route_cleanup_script(), root_path), cleanup)
        + " && " + write_decoded(stats_helper_text(root_path), stats)
        + " && chmod 0755 " + teardown + " " + cleanup + " " + stats
        + " && " + install_sudoers_command(sudoers_rule(login, helper_dir))
        + " && perl -MPOSIX -MMIME::Base64 -MDigest::SHA -e '" + launcher_program(launch_path, script_sha256)
        + " print qq(LAUNCHED\\n);'";
}

Result<std::string> current_login_name()
{
    // Sizes the buffer as check_login_account does.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup, a missing entry and an entry without a name all produce the same failure.
    if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name)
        return fail("Cannot determine the login name of the current user");
    return std::string(found->pw_name);
}

} // namespace tarvex::vpn::macos
