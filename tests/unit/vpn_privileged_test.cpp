/*
 * Tests the macOS privileged path. They cover how a shell command is escaped into an osascript
 * administrator prompt, how paths and login names are quoted for sh and for a sudoers rule, how
 * the one-line root command installs the helpers, the daemon and the sudoers rule before starting
 * the setup script, and how owner-only temporary files and directories behave. Within a FakeTools
 * object's lifetime the tools added to it answer calls by name, and a tool not added is not found,
 * as MissingOsascript shows. Generated shell and Perl text is also run for real through /bin/sh or
 * perl, so these tests check behaviour and not only spelling. The byte-for-byte install test needs
 * root and skips otherwise.
 */
#include "common/async.hpp"
#include "vpn/macos/admin_prompt.hpp"
#include "vpn/macos/private_file.hpp"
#include "vpn/macos/probe_output.hpp"
#include "vpn/macos/root_command.hpp"
#include "vpn/macos/scripts.hpp"

#include "common/base64.hpp"
#include "common/process.hpp"
#include "vpn_fake_tools.hpp"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>

using tarvex::run_blocking;
using namespace tarvex::vpn::macos;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, so a
// later comparison fails instead of throwing.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a shell makes of one quoted word.
std::string shell_reads(const std::string& word)
{
    // The word is pasted unquoted after printf '%s', so the shell's own quote removal decides the
    // result, with no trailing newline added. "<not run>" matches none of the tested inputs, so a
    // failed start shows up as a mismatch.
    auto r = tarvex::run_process({"/bin/sh", "-c", "printf '%s' " + word});
    return r ? r->out : "<not run>";
}

// Holds a unique directory from mkdtemp, created owner-only. It is removed recursively on
// destruction, and any removal error goes into ec and is ignored.
struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/tarvex-vpn-test-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Passed as both the fourth and the seventh argument of root_command, and as the daemon digest
// that goes with /dev/null in the root-only test.
const char digest_of_nothing[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Contains a space, so every use exercises quoting of the daemon's source path.
const char bundle_daemon[] = "/Applications/Tarvex VPN.app/Contents/Resources/resources/boringtun";

} // namespace

// Only backslash and double quote get a backslash. Single quotes, $, backticks and newlines pass
// through to the AppleScript string unchanged.
TEST(AppleScript, EscapingTable)
{
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"echo hi", "echo hi"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"\\\"", "\\\\\\\""},       // backslash first, so the quote's backslash is not doubled again
        {"'single' $x `y`", "'single' $x `y`"},
        {"line1\nline2", "line1\nline2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applescript_escape(c.in), c.out) << c.in;
}

TEST(AppleScript, Argv)
{
    // The command is escaped and wrapped in one AppleScript statement, and the three words go
    // straight to exec with no shell. For example, echo "a\b" becomes echo \"a\\b\" inside the do
    // shell script string.
    auto argv = admin_prompt_argv("echo \"a\\b\"");
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], "osascript");
    EXPECT_EQ(argv[1], "-e");
    EXPECT_EQ(argv[2], "do shell script \"echo \\\"a\\\\b\\\"\" with administrator privileges");
}

TEST(RunAsAdmin, CommandReachesTheShellUnchanged)
{
    // The osascript added here strips the fixed prefix and suffix, exiting 9 if either is missing.
    // It then turns every backslash-plus-character back into the character and hands the result to
    // sh, so the printed text is proof that unescaping inverts applescript_escape.
    FakeTools fakes;
    // A stand-in that undoes the AppleScript escaping and runs the command with sh.
    fakes.add("osascript", "exec /usr/bin/perl -e '"
                           "my $t = $ARGV[1]; "
                           "$t =~ s/^do shell script \"//s or exit 9; $t =~ s/\" with administrator privileges$//s or exit 9; "
                           "$t =~ s/\\\\(.)/$1/gs; exec(\"/bin/sh\", \"-c\", $t);' -- \"$@\"");
    // The arguments mix a space, a double quote inside single quotes, backslashes in both quoting
    // styles and a single-quoted $HOME. The expected output shows each one reaches printf
    // literally.
    const std::string command = "printf '%s|' \"a b\" 'c\"d' 'e\\f' \"g\\\\h\" '$HOME'";
    auto r = run_blocking(run_as_admin(command));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "a b|c\"d|e\\f|g\\h|$HOME|");
}

TEST(RunAsAdmin, AnswersAndFailures)
{
    struct Case {
        const char* name;
        const char* script;
        bool ok;
        std::string text;
    };
    // Success text is trimmed of surrounding white space, and the byte 0xFF becomes U+FFFD. On
    // failure, standard error is preferred, and the trimmed standard output is used when standard
    // error is blank. A process killed by a signal gives an empty error text.
    const Case cases[] = {
        {"output trimmed", "printf '  LAUNCHED\\n\\n'", true, "LAUNCHED"},
        {"invalid UTF-8 replaced", "printf 'a\\377b'", true, "a\xEF\xBF\xBD" "b"},
        {"cancelled: standard error", "echo 'out' ; echo '0:1: execution error: User canceled. (-128)' >&2; exit 1", false,
            "0:1: execution error: User canceled. (-128)"},
        {"standard output when standard error is empty", "echo ' only out '; exit 2", false, "only out"},
        {"standard error of white space only counts as empty", "echo out; echo '  ' >&2; exit 1", false, "out"},
        {"killed", "kill -9 $$", false, ""},
    };
    for (const auto& c : cases) {
        FakeTools fakes;
        fakes.add("osascript", c.script);
        // The osascript script ignores its arguments, so the command passed here does not matter.
        auto r = run_blocking(run_as_admin("true"));
        ASSERT_EQ(r.has_value(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? *r : r.error(), c.text) << c.name;
    }
}

TEST(RunAsAdmin, MissingOsascript)
{
    FakeTools fakes;
    // No osascript is added, so starting it fails. The error is the fixed prefix followed by the
    // system's text for the failed start.
    auto r = run_blocking(run_as_admin("true"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to run osascript: No such file or directory");
}

TEST(RootCommand, ShellQuoteKeepsEveryCharacter)
{
    // Each string is quoted, then read back by a real sh, and must come back byte for byte. The
    // cases include empty, quotes, tab and newline, command substitution, backticks and a comment
    // marker.
    for (std::string_view s : {"", "plain", "it's", "''", "a b\tc\nd", "$(reboot)", "`id`", "\\", "\"x\"", "'; rm -rf / #"}) {
        std::string q = shell_quote(s);
        EXPECT_EQ(shell_reads(q), s) << q;
    }
    // A single quote is written as '\'': close the quote, add an escaped quote, reopen.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

TEST(RootCommand, LoginNames)
{
    // Accepted names use ASCII letters, digits, ".", "_" and "-" only, and do not start with "-".
    // Everything else is rejected, including "ALL", sudoers' own punctuation, white space, "%" and
    // "+" prefixes, and non-ASCII.
    for (std::string_view ok : {"alice", "a.b_c-d", "A9", "_www", "x-"})
        EXPECT_TRUE(login_name_portable(ok)) << ok;
    for (std::string_view bad : {"", "-alice", "al ice", "al'ice", "al\"ice", "a,b", "a:b", "a=b", "a\nb", "a#b", "ü", "a$b",
             "a/b", "ALL=(ALL)", "ALL", "a\tb", "%admin", "+group", "a!b", "a)b"})
        EXPECT_FALSE(login_name_portable(bad)) << bad;
}

TEST(RootCommand, HelperDirectories)
{
    // A helper directory must be absolute and may hold a single quote, comma, colon, "=" or
    // non-ASCII. It is rejected when empty or relative, or when it contains tab, newline, glob
    // characters, backslash, "#" or a double quote.
    for (std::string_view ok : {"/Library/PrivilegedHelperTools/com.tarvexvpn.app", "/opt/it's here", "/a,b:c=d", "/é"})
        EXPECT_TRUE(check_helper_dir(ok)) << ok;
    for (std::string_view bad : {"", "relative/dir", "/a\nb", "/a\tb", "/a*", "/a?", "/a[b]", "/a\\b", "/a#b", "/a\"b"})
        EXPECT_FALSE(check_helper_dir(bad)) << bad;
}

TEST(RootCommand, HelperPaths)
{
    // Fixed file names are appended to the directory. Trailing slashes are dropped first, so
    // "/opt/x//" gives "/opt/x/teardown".
    auto h = helper_paths("/Library/PrivilegedHelperTools/com.tarvexvpn.app");
    EXPECT_EQ(h.teardown, "/Library/PrivilegedHelperTools/com.tarvexvpn.app/teardown");
    EXPECT_EQ(h.cleanup, "/Library/PrivilegedHelperTools/com.tarvexvpn.app/cleanup-routes");
    EXPECT_EQ(h.stats, "/Library/PrivilegedHelperTools/com.tarvexvpn.app/wg-stats");
    EXPECT_EQ(h.daemon, "/Library/PrivilegedHelperTools/com.tarvexvpn.app/boringtun");
    EXPECT_EQ(helper_paths("/opt/x//").teardown, "/opt/x/teardown");
}

TEST(RootCommand, SudoersRuleAllowsOnlyTheThreeHelpers)
{
    // The rule lets the login run exactly three helpers as root without a password, and the daemon
    // is not among them. Each helper is followed by "", which in sudoers allows that command only
    // with no arguments.
    EXPECT_EQ(sudoers_rule("alice", "/Library/PrivilegedHelperTools/com.tarvexvpn.app"),
        "alice ALL=(root) NOPASSWD: /Library/PrivilegedHelperTools/com.tarvexvpn.app/teardown \"\", "
        "/Library/PrivilegedHelperTools/com.tarvexvpn.app/cleanup-routes \"\", "
        "/Library/PrivilegedHelperTools/com.tarvexvpn.app/wg-stats \"\"");
    // sudoers' own separators are escaped; a single quote is an ordinary character there.
    EXPECT_EQ(sudoers_rule("bob", "/opt/it's a,b:c=d"),
        "bob ALL=(root) NOPASSWD: /opt/it's\\ a\\,b\\:c\\=d/teardown \"\", /opt/it's\\ a\\,b\\:c\\=d/cleanup-routes \"\", "
        "/opt/it's\\ a\\,b\\:c\\=d/wg-stats \"\"");
}

TEST(RootCommand, QuotesEveryPathAndInstallsTheHelpers)
{
    // The third argument is the PATH pinned into each helper, the fifth is the launch file, and
    // the sixth is the daemon in the app bundle.
    auto cmd = root_command("alice", "/opt/it's", "/usr/bin:/bin", digest_of_nothing, "/tmp/tarvexvpn-AbC123/setup.b64",
        bundle_daemon, digest_of_nothing);
    ASSERT_TRUE(cmd) << cmd.error();
    // These are the shell_quote forms of the directory and helpers that the command must contain
    // verbatim.
    const std::string dir = "'/opt/it'\\''s'";
    const std::string teardown = "'/opt/it'\\''s/teardown'";
    const std::string cleanup = "'/opt/it'\\''s/cleanup-routes'";
    const std::string stats = "'/opt/it'\\''s/wg-stats'";
    // The order is: make the directory root-owned with mode 0755, install the daemon, delete any
    // earlier helpers, then write each helper by decoding base64 with perl.
    EXPECT_TRUE(cmd->starts_with("mkdir -p " + dir + " && chown 0:0 " + dir + " && chmod 0755 " + dir + " && "
        + install_daemon_command(bundle_daemon, "/opt/it's", digest_of_nothing) + " && rm -f "
        + teardown + " " + cleanup + " " + stats + " && perl -MMIME::Base64 -e 'print decode_base64(q("))
        << *cmd;
    // Base64 text never contains parentheses or quotes. That lets each helper's bytes sit inside a
    // Perl q() that itself sits inside shell single quotes.
    EXPECT_NE(cmd->find("q(" + tarvex::base64_encode(helper_text(full_teardown_script(), "/usr/bin:/bin")) + "))' > " + teardown + " && "),
        std::string::npos);
    EXPECT_NE(cmd->find("q(" + tarvex::base64_encode(helper_text(route_cleanup_script(), "/usr/bin:/bin")) + "))' > " + cleanup + " && "),
        std::string::npos);
    EXPECT_EQ(cmd->find('\n'), std::string::npos); // one line, for the dialog's string
    EXPECT_NE(cmd->find("q(" + tarvex::base64_encode(stats_helper_text("/usr/bin:/bin")) + "))' > " + stats + " && "),
        std::string::npos);
    // All three helpers are made executable in one chmod, and only after all have been written.
    EXPECT_NE(cmd->find(" && chmod 0755 " + teardown + " " + cleanup + " " + stats + " && "), std::string::npos);
    // The sudoers rule is installed next, and only then does the launcher perl program start.
    EXPECT_NE(cmd->find(" && " + install_sudoers_command(sudoers_rule("alice", "/opt/it's"))
                  + " && perl -MPOSIX -MMIME::Base64 -MDigest::SHA -e '"),
        std::string::npos);
    // The command's last output is LAUNCHED, which is the text run_as_admin returns once trimmed.
    EXPECT_TRUE(cmd->ends_with(" waitpid(-1,0); print qq(LAUNCHED\\n);'")) << *cmd;
    // The launcher refuses to run anything unless the decoded file's SHA-256 equals the pinned
    // digest.
    EXPECT_NE(cmd->find("eq q(" + std::string(digest_of_nothing) + ") or die"), std::string::npos);

    // sh -n parses the whole command without running it. A zero exit means every quote the
    // generator wrote is balanced.
    auto parsed = tarvex::run_process({"/bin/sh", "-n", "-c", *cmd});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->exit_code, 0) << parsed->err;
}

TEST(RootCommand, HelpersPinTheirPath)
{
    // The PATH assignment goes right after the first line, so the interpreter line stays first.
    EXPECT_EQ(helper_text("#!/bin/bash\necho a\n", "/usr/bin:/bin"), "#!/bin/bash\nPATH='/usr/bin:/bin'; export PATH\necho a\n");
    std::string pinned = helper_text(full_teardown_script(), "/it's:/usr/bin");
    EXPECT_TRUE(pinned.starts_with("#!/bin/bash\nPATH='/it'\\''s:/usr/bin'; export PATH\nif [ -f /var/run/tarvexvpn/setup.pid ]; then\n"));
    // The size grows by exactly the inserted line, so the rest of the script is unchanged.
    EXPECT_EQ(pinned.size(), full_teardown_script().size() + std::string("PATH='/it'\\''s:/usr/bin'; export PATH\n").size());

    // Whatever PATH the caller brings, the script uses its own.
    auto r = tarvex::run_process({"/usr/bin/env", "PATH=/nowhere", "/bin/sh", "-c", helper_text("#!/bin/sh\necho \"$PATH\"\n", "/usr/bin:/bin")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "/usr/bin:/bin\n");
}

TEST(RootCommand, RefusesWhatTheRuleCannotHold)
{
    // Any login that login_name_portable rejects stops the whole command with the same fixed
    // message.
    for (const char* login : {"al ice", "ALL", "a,b"}) {
        auto bad_login = root_command(login, "/opt/x", "/bin", digest_of_nothing, "/tmp/l", bundle_daemon, digest_of_nothing);
        ASSERT_FALSE(bad_login) << login;
        EXPECT_EQ(bad_login.error(), "Cannot write the sudoers rule: the login name may contain only the letters A-Z and "
                                     "a-z, digits, \".\", \"_\" and \"-\", must not begin with \"-\" and must not be \"ALL\"");
    }
    // A glob character in the helper directory cannot be written into the rule, so no command is
    // built.
    auto bad_dir = root_command("alice", "/opt/*", "/bin", digest_of_nothing, "/tmp/l", bundle_daemon, digest_of_nothing);
    ASSERT_FALSE(bad_dir);
    EXPECT_NE(bad_dir.error().find("cannot be named in a sudoers rule"), std::string::npos);
    // The daemon digest is refused when it is empty, when it is the upper-case spelling of an
    // accepted digest, or when it is too short. All of these give the same message.
    for (const char* digest : {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", "abc", "x"}) {
        auto no_digest = root_command("alice", "/opt/x", "/bin", digest_of_nothing, "/tmp/l", bundle_daemon, digest);
        ASSERT_FALSE(no_digest) << digest;
        EXPECT_EQ(no_digest.error(), "Cannot start the tunnel: this build fixes no SHA-256 for the WireGuard daemon");
    }
}

TEST(RootCommand, LauncherProgramText)
{
    // The Perl program reads and decodes the launch file and dies unless its SHA-256 matches. It
    // then forks twice, calling setsid in between, so the grandchild runs in a new session with
    // standard streams on /dev/null and feeds the script to bash. waitpid reaps only the first
    // child, which exits at once, so the launcher returns without waiting for the script.
    EXPECT_EQ(launcher_program("/tmp/tarvexvpn-b64.txt", digest_of_nothing),
        "open(F,q(</tmp/tarvexvpn-b64.txt));my $d=join(q(),<F>);close F;my $s=decode_base64($d); "
        "Digest::SHA::sha256_hex($s) eq q(e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855) or die "
        "qq(Launch file rejected: its SHA-256 does not match the setup script\\n); "
        "if(fork()==0){POSIX::setsid(); if(fork()==0){open STDIN,q(<),q(/dev/null); open STDOUT,q(>),q(/dev/null); "
        "open STDERR,q(>&),q(STDOUT); open(my $b,q(|-),q(bash)) or exit 1; print $b $s; close $b; exit 0;} exit 0;} "
        "waitpid(-1,0);");
    // The program contains no single quote, so it can be wrapped in shell single quotes.
    // launcher_program itself does not check the digest's form.
    EXPECT_EQ(launcher_program("/x", "0").find('\''), std::string::npos);
}

// The launcher for real, as this user, with a harmless script: it runs what matches its
// digest, detached, and refuses anything else.
TEST(Launcher, RunsOnlyThePinnedScript)
{
    // This runs as the current user and needs no root.
    TempDir tmp;
    const std::string marker = tmp.path + "/ran";
    const std::string script = "echo \"$$ ran\" > '" + marker + "'\n";
    const std::string launch = tmp.path + "/launch.txt";
    // The script arrives as $1 and printf '%s' adds nothing, so the digest covers exactly the
    // script's bytes.
    const std::string digest_cmd = "printf '%s' \"$1\" | sha256sum | cut -d' ' -f1";
    auto digest = tarvex::run_process({"/bin/sh", "-c", digest_cmd, "sh", script});
    ASSERT_TRUE(digest);
    // sha256sum prints the hex digest first, then its file name. The first 64 characters are the
    // digest.
    std::string hex = digest->out.substr(0, 64);

    auto run_launcher = [&] {
        // The print is appended the way root_command appends it, so LAUNCHED appears only if the
        // digest check passed.
        return tarvex::run_process({"perl", "-MPOSIX", "-MMIME::Base64", "-MDigest::SHA", "-e",
            launcher_program(launch, hex) + " print qq(LAUNCHED\\n);"});
    };

    // Tampered: the content differs from the pinned script.
    ASSERT_TRUE(write_private_file(launch, tarvex::base64_encode(script + "echo extra\n")));
    // An extra line changes the digest. The die must exit non-zero and print nothing on standard
    // output.
    auto refused = run_launcher();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->exit_code, 0);
    EXPECT_NE(refused->err.find("Launch file rejected"), std::string::npos) << refused->err;
    EXPECT_EQ(refused->out, "");

    // Missing file: refused too.
    fs::remove(launch);
    // With no launch file the decoded text cannot match the pinned digest, so the launcher must
    // refuse again.
    auto missing = run_launcher();
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->exit_code, 0);

    // This gives any wrongly launched, detached script time to write the marker before the test
    // checks that it does not exist.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(marker));

    // The file now holds the exact script, so the digest matches.
    ASSERT_TRUE(write_private_file(launch, tarvex::base64_encode(script)));
    auto launched = run_launcher();
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->exit_code, 0) << launched->err;
    EXPECT_EQ(launched->out, "LAUNCHED\n");
    // The script runs in a detached grandchild after the launcher has returned. The test polls up
    // to 100 times at 50 ms, which is five seconds, for the marker.
    for (int i = 0; i < 100 && !fs::exists(marker); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The marker holds the shell's pid followed by " ran", which proves bash ran the decoded text.
    EXPECT_NE(read_file(marker).find(" ran"), std::string::npos);
}

// The path starts out as a symlink to a file that must stay untouched.
TEST(PrivateFile, FreshOwnerOnlyAndNoLinkFollowed)
{
    TempDir tmp;
    const std::string path = tmp.path + "/tarvexvpn-wg0.conf";
    const std::string target = tmp.path + "/target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, path);

    // The write replaces the link with a regular file of mode 0600, and the link's target keeps
    // "keep".
    ASSERT_TRUE(write_private_file(path, "secret"));
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read_file(path), "secret");
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ::chmod(path.c_str(), 0644);
    // The file's mode was loosened to 0644. After the second write the mode is 0600 again, not the
    // 0644 left on the old file.
    ASSERT_TRUE(write_private_file(path, "second"));
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(path), "second");
}

TEST(PrivateDir, OwnerOnlyUnguessableAndGoneWithItsFiles)
{
    // Two calls give two different names of the template's length. Each directory has mode 0700
    // and is owned by the effective user.
    auto first = make_private_dir();
    auto second = make_private_dir();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->starts_with("/tmp/tarvexvpn-")) << *first;
    EXPECT_EQ(first->size(), std::string("/tmp/tarvexvpn-XXXXXX").size());
    struct stat st{};
    ASSERT_EQ(::lstat(first->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    ASSERT_TRUE(write_private_file(*first + "/wg0.conf", "secret"));
    // remove_private_dir deletes the directory together with the files in it. A second call on a
    // missing directory reports nothing.
    remove_private_dir(*first);
    EXPECT_FALSE(fs::exists(*first));
    remove_private_dir(*first); // already gone: no error
    remove_private_dir(*second);
}

// Leftovers of a killed run are removed at start-up: only directories of this user with
// the template's name, never a link or a file of that shape.
TEST(PrivateDir, LeftoversOfThisUserAreRemoved)
{
    // The template points into a private temporary directory, so the sweep cannot touch the real
    // /tmp.
    TempDir tmp;
    const std::string name_template = tmp.path + "/tarvexvpn-XXXXXX";
    auto left = make_private_dir(name_template);
    ASSERT_TRUE(left);
    ASSERT_TRUE(write_private_file(*left + "/wg0.conf", "secret"));
    TempDir target;
    std::ofstream(target.path + "/keep") << "keep";
    const std::string link = tmp.path + "/tarvexvpn-Link01";
    const std::string file = tmp.path + "/tarvexvpn-File01";
    const std::string other = tmp.path + "/tarvexvpn-longer-name";
    fs::create_directory_symlink(target.path, link);
    std::ofstream(file) << "x";
    fs::create_directory(other);
    // Only the directory made from the template is removed. The symlink, the plain file and the
    // longer name survive, and the link's target keeps its file.
    remove_leftover_private_dirs(name_template);
    EXPECT_FALSE(fs::exists(*left));
    EXPECT_TRUE(fs::is_symlink(link)) << "a link is not ours to follow or remove";
    EXPECT_TRUE(fs::exists(target.path + "/keep"));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(other)) << "not a name the template makes";
}

TEST(PrivateFile, ErrorIsTheSystemsText)
{
    // The error is the system's text alone, without the path.
    auto r = write_private_file("/nonexistent-dir-for-tarvex/x", "y");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
}

// The helper-installing part of the root command, through the dialog's escaping and a
// shell, into a temporary directory (the sudoers rule and the launcher are left out).
TEST(RootCommand, InstallsHelpersByteForByte)
{
    // The command chowns to 0:0, which fails for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "chown to root needs root";
    TempDir tmp;
    const std::string helper_dir = tmp.path + "/it's a dir/helpers";
    // Both the helper directory and the pinned PATH contain a single quote and a space. /dev/null
    // is the daemon source, so the daemon copy is empty.
    auto cmd = root_command("alice", helper_dir, "/x's bin:/usr/bin", digest_of_nothing, "/tmp/l", "/dev/null",
        digest_of_nothing);
    ASSERT_TRUE(cmd) << cmd.error();
    // Everything from the sudoers step onward is cut off, so this run does not write into
    // /etc/sudoers.d.
    std::size_t rule = cmd->find(" && { rm -f '/etc/sudoers.d/tarvexvpn.tmp'");
    ASSERT_NE(rule, std::string::npos);

    FakeTools fakes;
    // The script is the same unescaping osascript as above, but it also gives the shell a fixed
    // PATH for the tools the command calls.
    fakes.add("osascript", "exec /usr/bin/perl -e '"
                           "my $t = $ARGV[1]; "
                           "$t =~ s/^do shell script \"//s or exit 9; $t =~ s/\" with administrator privileges$//s or exit 9; "
                           "$t =~ s/\\\\(.)/$1/gs; $ENV{PATH} = \"/usr/bin:/bin\"; exec(\"/bin/sh\", \"-c\", $t);' -- \"$@\"");
    auto r = run_blocking(run_as_admin(cmd->substr(0, rule)));
    ASSERT_TRUE(r) << r.error();

    auto helpers = helper_paths(helper_dir);
    EXPECT_TRUE(fs::exists(helpers.daemon)); // /dev/null's empty copy: the digest of nothing
    EXPECT_EQ(read_file(helpers.teardown), helper_text(full_teardown_script(), "/x's bin:/usr/bin"));
    EXPECT_EQ(read_file(helpers.cleanup), helper_text(route_cleanup_script(), "/x's bin:/usr/bin"));
    EXPECT_EQ(read_file(helpers.stats), helper_text(std::string("#!/bin/bash\nexec perl -MIO::Socket::UNIX -e ")
        + shell_quote(transfer_program) + "\n", "/x's bin:/usr/bin"));
    // Every installed file and the directory itself end up with mode 0755 and owner root.
    for (const auto& p : {helpers.teardown, helpers.cleanup, helpers.stats, helpers.daemon, helper_dir}) {
        struct stat st{};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
        EXPECT_EQ(st.st_uid, 0u) << p;
    }
}

// The daemon's install step for real (shasum included), in a temporary helper directory:
// only a copy whose digest is the build's is put in place; any other leaves the installed
// copy as it was, no temporary copy behind, and the clear text on standard error.
TEST(RootCommand, InstallsOnlyTheDaemonWithTheBuildsDigest)
{
    // Nothing here needs root. Only install_daemon_command runs, through sh.
    TempDir tmp;
    const std::string helper_dir = tmp.path + "/helpers";
    fs::create_directory(helper_dir);
    const std::string bundle = tmp.path + "/bundle daemon";
    const std::string shipped = "#!/bin/sh\necho shipped\n";
    // value() throws if sh could not start. cut keeps the 64 hex characters of the digest.
    const std::string shipped_digest = tarvex::run_process({"/bin/sh", "-c", "printf '%s' \"$1\" | sha256sum | cut -c1-64",
        "sh", shipped}).value().out.substr(0, 64);
    const auto installed = helper_paths(helper_dir).daemon;

    struct Case {
        const char* name;
        std::string bundle_text; // empty: no file in the bundle
        bool installs;
    };
    const Case cases[] = {
        {"unchanged", shipped, true},
        {"one byte more", shipped + " ", false},
        {"another program", "#!/bin/sh\necho changed\n", false},
        {"missing", "", false},
    };
    for (const auto& c : cases) {
        fs::remove(bundle);
        fs::remove(installed);
        // An earlier copy is put in place first, so a refused install can be seen to leave it as
        // it was.
        std::ofstream(installed) << "earlier copy";
        if (!c.bundle_text.empty())
            std::ofstream(bundle) << c.bundle_text;
        // The expected digest is always that of the shipped text. Every other bundle content is
        // refused, and so is a missing bundle file.
        auto r = tarvex::run_process({"/bin/sh", "-c", install_daemon_command(bundle, helper_dir, shipped_digest)});
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->exit_code == 0, c.installs) << c.name << ": " << r->err;
        EXPECT_EQ(read_file(installed), c.installs ? shipped : "earlier copy") << c.name;
        // The temporary copy is named with ".new" appended. Neither success nor refusal may leave
        // it behind.
        EXPECT_FALSE(fs::exists(installed + ".new")) << c.name;
        if (!c.installs) {
            EXPECT_NE(r->err.find(daemon_changed_text), std::string::npos) << c.name << ": " << r->err;
        }
    }
}

TEST(RootCommand, LoginAccountMustBeTheRunningUsers)
{
    // The running user's own login passes.
    auto own = current_login_name();
    ASSERT_TRUE(own) << own.error();
    EXPECT_TRUE(check_login_account(*own));
    auto missing = check_login_account("tarvex-no-such-account");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot write the sudoers rule: there is no account named \"tarvex-no-such-account\"");
    // Whichever of root and nobody is not the effective user must exist but be refused, because it
    // is not the running account.
    const char* other = ::geteuid() == 0 ? "nobody" : "root";
    auto not_ours = check_login_account(other);
    ASSERT_FALSE(not_ours);
    EXPECT_NE(not_ours.error().find("is not the one running Tarvex VPN"), std::string::npos);
}
