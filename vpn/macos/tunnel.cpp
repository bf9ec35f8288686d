#include "vpn/macos/tunnel.hpp"

#include "common/async.hpp"
#include "common/base64.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "vpn/macos/admin_prompt.hpp"
#include "vpn/macos/daemon_path.hpp"
#include "vpn/macos/paths.hpp"
#include "vpn/macos/private_file.hpp"
#include "vpn/macos/probes.hpp"
#include "vpn/macos/root_command.hpp"
#include "vpn/macos/scripts.hpp"
#include "vpn/macos/setup_values.hpp"
#include "vpn/wg_config.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sodium.h>

namespace tarvex::vpn::macos {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Counts the teardowns begun in this process. An activation that sees it change was
// overtaken by a disconnect (or a quit): it must not report a tunnel as up.
std::atomic<unsigned> teardowns_begun{0};
std::atomic<unsigned> teardowns_running{0};

struct TeardownRunning {
    TeardownRunning() { teardowns_running++; }
    ~TeardownRunning() { teardowns_running--; }
    TeardownRunning(const TeardownRunning&) = delete;
    TeardownRunning& operator=(const TeardownRunning&) = delete;
};

constexpr char cancelled_text[] = "The connection was cancelled: the tunnel was disconnected while it was being set up";
constexpr char kill_switch_failed_text[] =
    "The kill switch could not be enabled (pfctl failed), so the connection was not made: the tunnel was taken down "
    "and the network is as it was before";

std::string hex_of(const unsigned char* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; i++) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0F]);
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes)
{
    if (sodium_init() < 0)
        return {}; // no digest: the launcher then refuses the file
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_of(digest, sizeof digest);
}

// Names one run of the setup script in its log.
std::string new_launch_id()
{
    if (sodium_init() < 0)
        return "0";
    unsigned char id[8];
    randombytes_buf(id, sizeof id);
    return hex_of(id, sizeof id);
}

// The daemon in the bundle is the one this build ships. Checked here so that a changed
// daemon stops activation before anything runs as root; root checks its own copy again.
Status check_bundle_daemon(const std::string& path, const std::string& expected_sha256)
{
    if (!is_sha256_hex(expected_sha256))
        return fail("Cannot start the tunnel: this build fixes no SHA-256 for the WireGuard daemon");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(daemon_changed_text);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (sha256_hex(bytes) != expected_sha256)
        return fail(daemon_changed_text);
    return {};
}

// A refusal of the root command that the user must see as it is, whichever way it came.
std::optional<std::string> root_refusal(std::string_view answer)
{
    for (const char* text : {daemon_changed_text, sudoers_refused_text})
        if (answer.find(text) != std::string_view::npos)
            return text;
    return std::nullopt;
}

// Password-less path: the interface watch tells whether it worked, except that a changed
// daemon or a refused sudoers rule is reported at once.
asio::awaitable<Status> launch_passwordless(const std::string& launch_path, const std::string& encoded, const std::string& command)
{
    if (!write_private_file(launch_path, encoded))
        co_return Status{};
    std::vector<std::string> argv{"sudo", "-n", "/bin/sh", "-c", command};
    auto run = co_await run_process_async(std::move(argv));
    if (run && !exited_ok(*run))
        if (auto refusal = root_refusal(lossy_utf8(run->err)))
            co_return fail(*refusal);
    co_return Status{};
}

asio::awaitable<Status> launch_with_dialog(const std::string& launch_path, const std::string& encoded, const std::string& command)
{
    if (auto written = write_private_file(launch_path, encoded); !written)
        co_return fail(written.error());
    auto answer = co_await run_as_admin(command);
    if (!answer)
        co_return fail(root_refusal(answer.error()).value_or(answer.error()));
    if (answer->find("LAUNCHED") == std::string::npos)
        co_return fail("Failed to launch setup script: " + *answer);
    co_return Status{};
}

// Root runs the daemon from the setup script, whose working directory is not ours: only an
// absolute path to an existing file means the same thing there.
Result<std::string> checked_daemon_path(const TunnelOptions& opts)
{
    std::filesystem::path daemon = opts.daemon_path.empty() ? boringtun_path() : std::filesystem::path(opts.daemon_path);
    if (!daemon.is_absolute())
        return fail("Cannot start the tunnel: the WireGuard daemon's path \"" + lossy_utf8(daemon.string())
            + "\" is not absolute");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(daemon, ec))
        return fail("Cannot start the tunnel: the WireGuard daemon was not found at \"" + lossy_utf8(daemon.string())
            + "\"");
    return lossy_utf8(daemon.string());
}

std::string read_setup_log()
{
    std::ifstream in(setup_log, std::ios::binary);
    if (!in)
        return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return lossy_utf8(bytes);
}

// Builds the setup script and the root command that starts it. The setup runs the
// daemon's installed copy, never the bundle's.
Result<std::pair<std::string, std::string>> prepare_launch(const std::string& config, bool kill_switch,
    const TunnelOptions& opts, const std::string& launch_path, const std::string& launch_id)
{
    auto parsed = parse_wg_config(config);
    if (!parsed)
        return fail(parsed.error());
    auto daemon = checked_daemon_path(opts);
    if (!daemon)
        return fail(daemon.error());
    if (auto same = check_bundle_daemon(*daemon, opts.daemon_sha256); !same)
        return fail(same.error());
    auto values = make_setup_values(*parsed, kill_switch, helper_paths(opts.helper_dir).daemon);
    if (!values)
        return fail(values.error());
    values->launch_id = launch_id;
    // PATH pinned as in the installed helpers: sudo hands on its secure_path and the dialog
    // its own fixed PATH, and the script must find the same tools on both.
    std::string script = helper_text(setup_script(*values), opts.root_path);

    auto login = current_login_name();
    if (!login)
        return fail(login.error());
    if (auto account = check_login_account(*login); !account)
        return fail(account.error());
    auto command = root_command(*login, opts.helper_dir, opts.root_path, sha256_hex(script), launch_path, *daemon,
        opts.daemon_sha256);
    if (!command)
        return fail(command.error());
    return std::pair{base64_encode(script), std::move(*command)};
}

struct PrivateDirRemover {
    std::string path;
    explicit PrivateDirRemover(std::string dir) : path(std::move(dir)) {}
    PrivateDirRemover(const PrivateDirRemover&) = delete;
    PrivateDirRemover& operator=(const PrivateDirRemover&) = delete;
    ~PrivateDirRemover() { remove_now(); }
    void remove_now()
    {
        if (!path.empty())
            remove_private_dir(path);
        path.clear();
    }
};

// Where this run of the setup (named by its launch id) begins in the log, if it does.
std::size_t run_start(const std::string& log, const std::string& launch_id)
{
    return log.find("Launch: " + launch_id + "\n");
}

// Whether this run of the setup has logged a line starting so.
bool run_logged(const std::string& log, const std::string& launch_id, const std::string& line)
{
    std::size_t run = run_start(log, launch_id);
    return run != std::string::npos && log.find("\n" + line, run) != std::string::npos;
}

// Whether this run of the setup has written where a teardown finds it: it logs its launch
// id right after.
bool run_findable(const std::string& log, const std::string& launch_id)
{
    return run_start(log, launch_id) != std::string::npos;
}

bool setup_records_left()
{
    std::error_code ec;
    for (const char* record : setup_records)
        if (std::filesystem::exists(record, ec))
            return true;
    return false;
}

// The teardown that overtook this activation may have run before the setup it launched
// could be found, and that setup then went on: one more teardown clears it. It waits for
// the overtaking teardown to end and for the setup to be findable, and runs only when a
// record is left. A teardown that finds no record sets every service's resolvers to
// "empty", so a second one after a whole restore would lose the user's own.
asio::awaitable<Status> cancelled(TunnelOptions opts, std::string launch_id)
{
    const auto start = steady::now();
    bool settled = false;
    while (!settled && steady::now() - start < opts.activation_limit) {
        settled = teardowns_running.load() == 0 && run_findable(read_setup_log(), launch_id);
        if (!settled)
            co_await sleep_for(50ms);
    }
    if (!settled || setup_records_left())
        (void)co_await deactivate_tunnel(opts);
    co_return fail(cancelled_text);
}

// Whether this run of the setup has ended the old daemon and started its own: from then on
// the interface that is up is the new tunnel's (the gap between the two may be too short
// for the watch to see).
bool new_daemon_started(const std::string& log, const std::string& launch_id)
{
    return run_logged(log, launch_id, "boringtun PID=");
}

enum class KillSwitch { pending, enabled, failed };

// The kill switch's outcome among this run's lines of the setup log.
KillSwitch kill_switch_outcome(const std::string& log, const std::string& launch_id)
{
    if (run_logged(log, launch_id, "Kill switch enabled\n"))
        return KillSwitch::enabled;
    if (run_logged(log, launch_id, "ERROR: kill switch not enabled"))
        return KillSwitch::failed;
    return KillSwitch::pending;
}

} // namespace

bool bundle_daemon_is_ours(const TunnelOptions& opts)
{
    auto daemon = checked_daemon_path(opts);
    return daemon && check_bundle_daemon(*daemon, opts.daemon_sha256);
}

asio::awaitable<bool> passwordless_sudo()
{
    std::vector<std::string> argv{"sudo", "-n", "true"};
    auto run = co_await run_process_async(std::move(argv));
    co_return run && exited_ok(*run);
}

asio::awaitable<Status> activate_tunnel(std::string config, bool kill_switch, TunnelOptions opts,
    std::optional<bool> passwordless)
{
    const unsigned teardowns_seen = teardowns_begun.load();
    auto dir = make_private_dir();
    if (!dir)
        co_return fail("Failed to write config: " + dir.error());
    // The configuration and the launch file carry the private key. The launcher has read
    // the launch file by the time it returns and the setup holds the key from then on:
    // the directory goes right after the launch, and on every failure before it.
    PrivateDirRemover remover{*dir};
    if (auto written = write_private_file(*dir + "/" + config_name, config); !written)
        co_return fail("Failed to write config: " + written.error());

    const std::string launch_path = *dir + "/" + launch_name;
    const std::string launch_id = new_launch_id();
    auto launch = prepare_launch(config, kill_switch, opts, launch_path, launch_id);
    if (!launch)
        co_return fail(launch.error());
    const auto& [encoded, command] = *launch;

    // Over a live tunnel the setup rebuilds it: the old interface goes before the new one
    // comes, and only the new one counts.
    const bool rebuilding = co_await check_tunnel_alive();
    Status launched;
    if (passwordless ? *passwordless : co_await passwordless_sudo())
        launched = co_await launch_passwordless(launch_path, encoded, command);
    else
        launched = co_await launch_with_dialog(launch_path, encoded, command);
    remover.remove_now();
    if (!launched)
        co_return fail(launched.error());
    if (teardowns_begun.load() != teardowns_seen)
        co_return co_await cancelled(opts, launch_id);

    const auto start = steady::now();
    while (rebuilding && steady::now() - start < opts.activation_limit) {
        if (teardowns_begun.load() != teardowns_seen)
            co_return co_await cancelled(opts, launch_id);
        if (!co_await check_tunnel_alive() || new_daemon_started(read_setup_log(), launch_id))
            break;
        co_await sleep_for(50ms);
    }
    while (true) {
        if (teardowns_begun.load() != teardowns_seen)
            co_return co_await cancelled(opts, launch_id);
        // With the kill switch asked for, the tunnel counts as up only once this run has
        // loaded it; a failed load takes the tunnel down again and is the answer.
        KillSwitch guard = kill_switch ? kill_switch_outcome(read_setup_log(), launch_id) : KillSwitch::enabled;
        if (guard == KillSwitch::failed) {
            (void)co_await deactivate_tunnel(opts);
            co_return fail(kill_switch_failed_text);
        }
        if (guard == KillSwitch::enabled && co_await check_tunnel_alive()) {
            co_await sleep_for(200ms);
            if (teardowns_begun.load() != teardowns_seen)
                co_return co_await cancelled(opts, launch_id);
            co_return Status{};
        }
        auto elapsed = steady::now() - start;
        if (elapsed >= opts.activation_limit)
            break;
        co_await sleep_for(elapsed < 2s ? 150ms : 500ms);
    }

    std::string log = read_setup_log();
    (void)co_await deactivate_tunnel(opts);
    co_return fail("Тоннель не поднялся за 30 секунд. Лог: " + log);
}

asio::awaitable<Status> deactivate_tunnel(TunnelOptions opts)
{
    teardowns_begun++;
    TeardownRunning running;
    const HelperPaths helpers = helper_paths(opts.helper_dir);
    std::vector<std::string> teardown{"sudo", "-n", helpers.teardown};
    auto run = co_await run_process_async(std::move(teardown));
    if (run && exited_ok(*run))
        co_return Status{};

    bool dialog_ok = (co_await run_as_admin(full_teardown_script())).has_value();
    std::vector<std::string> stop_daemon{"pkill", "-f", "boringtun"};
    (void)co_await run_process_async(std::move(stop_daemon));
    if (dialog_ok)
        co_return Status{};

    if (co_await cleanup_routes(opts)) {
        std::cerr << "[vpn] deactivate_tunnel: privileged script failed but cleanup_routes succeeded\n";
        co_return Status{};
    }
    std::cerr << "[vpn] WARNING: routes and DNS may not have been cleaned up. Both sudo and osascript failed. "
                 "Manual cleanup may be needed: route -n delete -net 0.0.0.0/1; route -n delete -net 128.0.0.0/1; "
                 "networksetup -setdnsservers <service> empty\n";
    co_return fail("Не удалось очистить маршруты и DNS. Возможно, потребуется ручная очистка.");
}

asio::awaitable<bool> cleanup_routes(TunnelOptions opts)
{
    std::vector<std::string> argv{"sudo", "-n", helper_paths(opts.helper_dir).cleanup};
    auto run = co_await run_process_async(std::move(argv));
    if (!run) {
        std::cerr << ("[vpn] cleanup_routes: failed to run sudo: " + run.error() + "\n");
        co_return false;
    }
    if (!exited_ok(*run)) {
        std::cerr << ("[vpn] cleanup_routes: sudo -n failed (exit " + describe_exit(*run) + "): "
            + lossy_trimmed(run->err) + "\n");
        co_return false;
    }
    co_return true;
}

} // namespace tarvex::vpn::macos
