/*
 * Tests how the macOS tunnel is taken down, and the checks made before it is brought up, with each
 * system tool replaced by a FakeTools script that logs its calls. Deactivation is driven through
 * its chain of fallbacks. First, password-less sudo runs the teardown helper. Next comes an
 * administrator dialog through osascript carrying the full teardown script, followed by a pkill as
 * the user. Then sudo runs the route-cleanup helper, and last comes a logged warning with an error
 * for the user. Activation must refuse bad input before any tool runs, and must leave no private
 * directory behind in /tmp.
 */
#include "common/async.hpp"
#include "common/process.hpp"
#include "vpn/macos/admin_prompt.hpp"
#include "vpn/macos/paths.hpp"
#include "vpn/macos/root_command.hpp"
#include "vpn/macos/scripts.hpp"
#include "vpn/macos/tunnel.hpp"

#include "vpn_fake_tools.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <set>

using tarvex::run_blocking;
using namespace tarvex::vpn::macos;

namespace {

const char helper_dir[] = "/opt/tarvex helpers";
// These are the expected lines in the fakes' call log, one per call, in call order.
const char teardown_call[] = "sudo -n|/opt/tarvex helpers/teardown|\n";
const char cleanup_call[] = "sudo -n|/opt/tarvex helpers/cleanup-routes|\n";
// The osascript fake writes this line itself, with "(text)" standing for the script, which it
// saves to $LOG.dialog instead.
const char dialog_call[] = "osascript -e|(text)|\n";
const char pkill_call[] = "pkill -f|boringtun|\n";
// This is written to stderr when the dialog fails but cleanup-routes succeeds; deactivation still
// succeeds then.
const char cleaned_line[] = "[vpn] deactivate_tunnel: privileged script failed but cleanup_routes succeeded\n";
// This is logged only when sudo, the dialog and the route cleanup have all failed; it names the
// commands to run by hand.
const char warning_line[] =
    "[vpn] WARNING: routes and DNS may not have been cleaned up. Both sudo and osascript failed. Manual cleanup may be "
    "needed: route -n delete -net 0.0.0.0/1; route -n delete -net 128.0.0.0/1; networksetup -setdnsservers <service> "
    "empty\n";
// The error deactivate_tunnel returns when nothing could clean up, in Russian for the user.
const char failure_text[] = "Не удалось очистить маршруты и DNS. Возможно, потребуется ручная очистка.";

TunnelOptions options()
{
    TunnelOptions o;
    o.helper_dir = helper_dir;
    return o;
}

// sudo answers by the helper it is asked to run; the dialog by its exit status.
void add_sudo(FakeTools& fakes, int teardown_exit, int cleanup_exit)
{
    // The fake picks the helper from $2, the word after -n. The cleanup helper also prints sudo's
    // password message, which the failure line quotes; any other helper exits 1.
    fakes.add_logging("sudo", "case \"$2\" in\n"
                              "*/teardown) exit " + std::to_string(teardown_exit) + ";;\n"
                              "*/cleanup-routes) echo 'sudo: a password is required' >&2; exit "
        + std::to_string(cleanup_exit) + ";;\nesac\nexit 1");
}

void add_osascript(FakeTools& fakes, int exit_code)
{
    // Exit 0 stands for the user approving the dialog, and any other code for cancelling it.
    fakes.add("osascript", "printf '%s' \"$2\" > \"$LOG.dialog\"; echo 'osascript -e|(text)|' >> \"$LOG\"\n"
                           "echo '0:1: execution error: User canceled. (-128)' >&2; exit "
        + std::to_string(exit_code));
}

} // namespace

TEST(Deactivate, FallbackTable)
{
    struct Case {
        const char* name;
        int sudo_teardown, dialog, sudo_cleanup;
        bool ok;
        std::string calls, err;
    };
    // Each row sets the exit codes of the sudo teardown, the dialog and the sudo cleanup, then
    // expects a call sequence and a stderr text. pkill always exits 1 here, yet the chain goes on
    // and the result does not change.
    const Case cases[] = {
        {"password-less sudo: no dialog, no pkill", 0, 0, 0, true, teardown_call, ""},
        {"dialog after sudo refused, then pkill as the user", 1, 0, 0, true,
            std::string(teardown_call) + dialog_call + pkill_call, ""},
        {"dialog cancelled, route cleanup works", 1, 1, 0, true,
            std::string(teardown_call) + dialog_call + pkill_call + cleanup_call, cleaned_line},
        {"all three fail", 1, 1, 1, false, std::string(teardown_call) + dialog_call + pkill_call + cleanup_call,
            std::string("[vpn] cleanup_routes: sudo -n failed (exit exit status: 1): sudo: a password is required\n")
                + warning_line},
    };
    for (const auto& c : cases) {
        FakeTools fakes;
        add_sudo(fakes, c.sudo_teardown, c.sudo_cleanup);
        add_osascript(fakes, c.dialog);
        fakes.add_logging("pkill", "exit 1");
        // stderr is captured around the call, so the log lines can be compared exactly.
        testing::internal::CaptureStderr();
        auto r = run_blocking(deactivate_tunnel(options()));
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error(), failure_text) << c.name;
        }
        EXPECT_EQ(fakes.calls(), c.calls) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
}

TEST(Deactivate, DialogGetsTheFullTeardownText)
{
    FakeTools fakes;
    add_sudo(fakes, 1, 0);
    add_osascript(fakes, 0);
    fakes.add("pkill", "exit 0");
    ASSERT_TRUE(run_blocking(deactivate_tunnel(options())));
    std::ifstream in(fakes.dir() + "/calls.log.dialog");
    std::string arg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The dialog must receive the full teardown, not the route cleanup, wrapped exactly as
    // admin_prompt_argv builds its third argument, which the fake sees as $2.
    EXPECT_EQ(arg, admin_prompt_argv(full_teardown_script())[2]);
}

TEST(Deactivate, NoToolsAtAll)
{
    FakeTools fakes; // sudo, osascript and pkill all missing
    testing::internal::CaptureStderr();
    auto r = run_blocking(deactivate_tunnel(options()));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), failure_text);
    // Only the cleanup step logs its failure to start, with the system's error text; the earlier
    // steps fail without a line of their own.
    EXPECT_EQ(err, std::string("[vpn] cleanup_routes: failed to run sudo: No such file or directory\n") + warning_line);
}

TEST(CleanupRoutes, StatusInTheLine)
{
    FakeTools fakes;
    // The fake prints a padded line holding a byte that is not valid UTF-8, then kills itself with
    // SIGKILL.
    fakes.add("sudo", "echo '  bad\\377  ' >&2; kill -9 $$");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_blocking(cleanup_routes(options())));
    // The line names the signal, trims the spaces and shows the bad byte as U+FFFD.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "[vpn] cleanup_routes: sudo -n failed (exit signal: 9 (SIGKILL)): bad\xEF\xBF\xBD\n");
}

namespace {

// Runs the activation coroutine on its own io_context until it finishes, then returns its status
// through the future.
tarvex::Status activate(const std::string& config, const TunnelOptions& opts)
{
    asio::io_context io;
    auto done = asio::co_spawn(io, activate_tunnel(config, false, opts), asio::use_future);
    io.run();
    return done.get();
}

const char good_key[] = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";

} // namespace

// The activation's private directories now in /tmp (other runs may have their own).
std::set<std::string> private_dirs()
{
    // Only real directories count; a symlink with the same prefix is ignored.
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator("/tmp"))
        if (e.path().filename().string().starts_with("tarvexvpn-") && e.is_directory() && !e.is_symlink())
            found.insert(e.path().string());
    return found;
}

// Failures found before anything is launched: no sudo, dialog or other tool is started,
// and the private directory with the configuration is gone again.
TEST(Activate, EarlyFailuresStartNothing)
{
    const std::string keys = std::string("PrivateKey = ") + good_key + "\nPublicKey = " + good_key + "\n";
    struct Case {
        const char* name;
        std::string config;
        std::string helper_dir;
        std::string error;
        std::string daemon = "/bin/sh"; // any existing file
        // "bundle's" is a marker that the loop replaces with file_sha256 of the daemon, so the
        // digest check passes. Any other value must fail the check, and an empty one stands for a
        // build with no digest.
        std::string digest = "bundle's"; // the daemon's own digest, or this
    };
    const Case cases[] = {
        {"no private key", std::string("PublicKey = ") + good_key + "\nEndpoint = 198.18.0.2:51820\n", helper_dir,
            "Invalid WireGuard config: missing required fields"},
        {"key not base64", "PrivateKey = abc\nPublicKey = x\nEndpoint = 198.18.0.2:51820\n", helper_dir,
            "Invalid base64 key: Invalid padding"},
        {"endpoint with a shell character", keys + "Endpoint = 198.18.0.2:51820;id\n", helper_dir,
            "Invalid endpoint \"198.18.0.2:51820;id\": the port must be a number from 1 to 65535"},
        {"helper directory sudoers cannot name", keys + "Endpoint = 198.18.0.2:51820\n", "/opt/*",
            "The helper directory \"/opt/*\" cannot be named in a sudoers rule: it must be an absolute path without "
            "control characters or any of \\ * ? [ ] # \""},
        {"relative daemon path", keys + "Endpoint = 198.18.0.2:51820\n", helper_dir,
            "Cannot start the tunnel: the WireGuard daemon's path \"resources/boringtun\" is not absolute",
            "resources/boringtun"},
        {"missing daemon", keys + "Endpoint = 198.18.0.2:51820\n", helper_dir,
            "Cannot start the tunnel: the WireGuard daemon was not found at \"/nonexistent/boringtun\"",
            "/nonexistent/boringtun"},
        {"daemon changed in the bundle", keys + "Endpoint = 198.18.0.2:51820\n", helper_dir,
            daemon_changed_text, "/bin/sh", std::string(64, 'a')},
        {"build without a daemon digest", keys + "Endpoint = 198.18.0.2:51820\n", helper_dir,
            "Cannot start the tunnel: this build fixes no SHA-256 for the WireGuard daemon", "/bin/sh", ""},
    };
    for (const auto& c : cases) {
        FakeTools fakes;
        // Every tool an activation might start is faked with logging, so any call at all shows up
        // in fakes.calls().
        for (const char* tool : {"sudo", "osascript", "ifconfig", "perl", "pkill"})
            fakes.add_logging(tool, "exit 0");
        TunnelOptions opts = options();
        opts.helper_dir = c.helper_dir;
        opts.daemon_path = c.daemon;
        opts.daemon_sha256 = c.digest;
        if (c.digest == "bundle's")
            opts.daemon_sha256 = file_sha256(c.daemon);
        // Other runs may own such directories at the same time, so only a directory that is new
        // after the call counts as left behind.
        const auto dirs_before = private_dirs();
        auto r = activate(c.config, opts);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(fakes.calls(), "") << c.name;
        for (const auto& dir : private_dirs())
            EXPECT_TRUE(dirs_before.contains(dir)) << c.name << ": left " << dir;
    }
}
