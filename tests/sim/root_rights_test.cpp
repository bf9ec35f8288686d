// Root rights kept narrow, on the simulated macOS under the user/root boundary: the daemon
// root runs is the build's own, copied and checked by root into the root-owned helper
// directory, and the sudoers rule names a real account and passes visudo before it is
// put in place.
#include "tests/sim/isolation.hpp"
#include "tests/sim/sim_fixture.hpp"

#include "common/process.hpp"
#include "vpn/macos/root_command.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvex::sim {
namespace {

vpn::macos::HelperPaths helpers() { return vpn::macos::helper_paths(helper_dir.string()); }

// The bundle lives where the user can write, as an application in /Applications does.
const fs::path bundle_daemon = "/tmp/tarvex-home/Tarvex VPN.app/Contents/Resources/resources/boringtun";
// A changed daemon leaves this behind if anything ever runs it.
const fs::path changed_ran = state_dir / "changed-daemon-ran";

// Runs body in a forked child as the test user (not root); its exit status.
int as_test_user(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(test_uid, test_uid, test_uid) != 0
            || ::setresuid(test_uid, test_uid, test_uid) != 0)
            ::_exit(126);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int shell_as_test_user(const std::string& command)
{
    return as_test_user([&] {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
}

std::string shipped_daemon() { return read_text(sim_source() + "/tools/bin/boringtun"); }

// The shipped daemon with one line more: it records the uid it ran as.
std::string changed_daemon()
{
    std::string text = shipped_daemon();
    return text.insert(text.find('\n') + 1, "id -u >> " + changed_ran.string() + "\n");
}

void write_bundle_daemon(const std::string& text)
{
    fs::create_directories(bundle_daemon.parent_path());
    std::ofstream(bundle_daemon, std::ios::trunc) << text;
    fs::permissions(bundle_daemon, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
        | fs::perms::others_read | fs::perms::others_exec);
    for (fs::path p = bundle_daemon; p != "/tmp/tarvex-home"; p = p.parent_path())
        ::chown(p.c_str(), test_uid, test_uid);
}

// The command line of the running daemon (the stand-in's own process, as root started it).
std::string daemon_command_line()
{
    std::string pid = read_text(tunnel_state_dir / "bt.pid");
    while (!pid.empty() && pid.back() == '\n')
        pid.pop_back();
    std::string line = read_text("/proc/" + pid + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

TEST_F(SimTest, OnlyTheBuildsDaemonRunsAsRootAndOnlyFromTheHelperDirectory)
{
    boot();
    context->tunnel.daemon_path = bundle_daemon.string();
    context->tunnel.activation_limit = 8s;
    const Snapshot before = snapshot();

    // Unchanged: installed by root through the administrator step, run from the helper
    // directory, never from the bundle. (Every other connect of the simulation installs it
    // the same way, password-less ones included.)
    {
        set_setting("sudo_mode", "rules");
        write_bundle_daemon(shipped_daemon());
        auto reply = call("connect_vpn", connect_args());
        ASSERT_TRUE(reply) << reply.error() << "\n" << setup_log();
        auto copy = file_info(helpers().daemon);
        ASSERT_TRUE(copy.exists);
        EXPECT_EQ(copy.uid, 0u);
        EXPECT_EQ(copy.mode, 0755u);
        EXPECT_EQ(read_text(helpers().daemon), shipped_daemon());
        EXPECT_FALSE(fs::exists(helpers().daemon + ".new"));
        ASSERT_TRUE(wait_for_setup_end(20s)) << setup_log();
        const std::string line = daemon_command_line();
        EXPECT_NE(line.find(helpers().daemon + " utun99"), std::string::npos) << line;
        EXPECT_EQ(line.find(bundle_daemon.string()), std::string::npos) << line;
        ASSERT_TRUE(call("disconnect_vpn"));
        EXPECT_EQ(snapshot(), before);
    }

    // The user cannot put another file in the copy's place, nor run it through sudo (the
    // installed rule is all that counts).
    set_setting("sudo_mode", "rules");
    std::ofstream("/tmp/tarvex-home/other") << changed_daemon();
    const std::string copy = shell_quote(helpers().daemon);
    const std::string dir = shell_quote(helper_dir.string());
    for (const std::string& attempt : {"cp /tmp/tarvex-home/other " + copy, "rm -f " + copy,
             "mv -f /tmp/tarvex-home/other " + copy, "ln -sf /tmp/tarvex-home/other " + copy,
             "cp /tmp/tarvex-home/other " + dir + "/boringtun.new", "chmod 0777 " + copy,
             "sudo -n " + copy + " utun99"})
        EXPECT_NE(shell_as_test_user(attempt + " 2>/dev/null"), 0) << attempt;
    EXPECT_EQ(read_text(helpers().daemon), shipped_daemon());

    // Changed in the bundle before the connect (the user's side refuses it, nothing runs
    // as root), or swapped between that check and root's copy (root refuses its copy).
    struct Case {
        const char* name;
        const char* sudo_mode;
        bool swap_after_check;
    };
    const Case cases[] = {
        {"changed before the connect", "rules", false},
        {"swapped before root's copy, dialog", "rules", true},
        {"swapped before root's copy, password-less", "all", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_setting("sudo_mode", c.sudo_mode);
        fs::remove(state_dir / "sudo.calls");
        fs::remove_all(state_dir / "osascript.d");
        const int starts = daemon_starts();
        if (c.swap_after_check) {
            write_bundle_daemon(shipped_daemon());
            std::ofstream(state_dir / "changed-daemon") << changed_daemon();
            std::ofstream(state_dir / "root_hook")
                << "cat " << state_dir / "changed-daemon" << " > " << shell_quote(bundle_daemon.string()) << "\n";
        } else {
            write_bundle_daemon(changed_daemon());
        }

        auto reply = call("connect_vpn", connect_args(true));
        fs::remove(state_dir / "root_hook");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), vpn::macos::daemon_changed_text);
        if (!c.swap_after_check) {
            EXPECT_FALSE(fs::exists(state_dir / "sudo.calls")) << "sudo ran";
            EXPECT_TRUE(dialogs().empty());
        }
        EXPECT_FALSE(fs::exists(changed_ran)) << read_text(changed_ran);
        EXPECT_EQ(daemon_starts(), starts);
        EXPECT_EQ(read_text(helpers().daemon), shipped_daemon()) << "the installed copy was replaced";
        EXPECT_FALSE(fs::exists(helpers().daemon + ".new"));
        EXPECT_EQ(call("get_connection_status").value(), json(false));
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(SimTest, SudoersRuleNamesARealAccountAndPassesVisudoBeforeItIsInPlace)
{
    boot();
    set_setting("sudo_mode", "rules");
    ASSERT_TRUE(call("connect_vpn", connect_args()));
    const fs::path rule_file = "/etc/sudoers.d/tarvexvpn";
    const std::string rule = read_text(rule_file);
    ASSERT_TRUE(rule.starts_with(std::string(test_user) + " ALL=(root) NOPASSWD: ")) << rule;
    auto check = run_process({"/usr/sbin/visudo", "-cf", rule_file.string()});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
    EXPECT_FALSE(fs::exists("/etc/sudoers.d/tarvexvpn.tmp"));
    ASSERT_TRUE(wait_for_setup_end(20s));
    ASSERT_TRUE(call("disconnect_vpn"));

    // Hostile or foreign login names are refused on the user's side: no root command is
    // built for them.
    for (const char* login : {"ALL", "tarvexuser,root", "tarvexuser ALL=(ALL) NOPASSWD: ALL #", "root", "nobody",
             "no-such-account", "-tarvexuser", "%sudo", ""}) {
        const int refused = as_test_user([&] {
            if (!vpn::macos::login_name_portable(login) || !vpn::macos::check_login_account(login))
                return 0;
            return vpn::macos::root_command(login, helper_dir.string(), "/usr/bin:/bin", std::string(64, 'a'),
                       "/tmp/l", bundle_daemon.string(), std::string(64, 'b'))
                ? 1
                : 0;
        });
        EXPECT_EQ(refused, 0) << login;
    }
    EXPECT_EQ(as_test_user([] { return vpn::macos::check_login_account(test_user) ? 0 : 1; }), 0);

    // A rule visudo refuses never replaces the one in place, and leaves no file behind.
    set_setting("sudo_mode", "all");
    const fs::path refusal = "/tmp/tarvex-home/refusal";
    for (const std::string bad : {std::string(test_user) + " ALL=(root) NOPASSWD /x", std::string(test_user) + " ALL=(root"}) {
        const std::string install = vpn::macos::install_sudoers_command(bad);
        auto run = [&] {
            return shell_as_test_user("sudo -n /bin/sh -c " + shell_quote(install) + " 2>" + refusal.string());
        };
        EXPECT_EQ(run(), 1) << bad;
        EXPECT_NE(read_text(refusal).find(vpn::macos::sudoers_refused_text), std::string::npos)
            << read_text(refusal);
        EXPECT_EQ(read_text(rule_file), rule) << bad;
        EXPECT_FALSE(fs::exists("/etc/sudoers.d/tarvexvpn.tmp")) << bad;
    }
}

} // namespace
} // namespace tarvex::sim
