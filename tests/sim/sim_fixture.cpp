#include "tests/sim/sim_fixture.hpp"

#include "tests/sim/isolation.hpp"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tarvex::sim {

StderrCapture::StderrCapture() : path("/tmp/tarvex-sim-stderr")
{
    std::fflush(stderr);
    saved = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish()
{
    if (saved < 0)
        return read_text(path);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    saved = -1;
    return read_text(path);
}

std::vector<std::string> lines_starting_with(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix))
            found.push_back(line);
    return found;
}

// The executor whose threads run every command as the test user, as the application runs
// on a Mac. Linux keeps credentials per thread and the raw system calls (unlike glibc's
// wrappers, which switch every thread) change only the caller's: the pool's threads are
// made by a thread that switched first, inherit its user, and so does every program they
// start. The test's own thread stays root to observe the machine.
bool become_test_user()
{
    return ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, test_uid, test_uid, test_uid) == 0
        && ::syscall(SYS_setresuid, test_uid, test_uid, test_uid) == 0;
}

std::unique_ptr<asio::thread_pool> user_pool(int threads)
{
    std::unique_ptr<asio::thread_pool> pool;
    bool switched = false;
    std::thread maker([&] {
        switched = become_test_user();
        if (switched)
            pool = std::make_unique<asio::thread_pool>(threads);
    });
    maker.join();
    if (!switched)
        throw std::runtime_error("cannot switch a thread to the test user");
    return pool;
}

void SimTest::boot(const MachineOptions& options)
{
    booted = true;
    machine = boot_machine(options);
    service = start_service(client_config(machine));
    vpn::TunnelOptions tunnel;
    tunnel.helper_dir = helper_dir.string();
    // The installed teardown scripts pin their PATH: the stand-ins go first there too.
    tunnel.root_path = sim_source() + "/tools/bin:" + tunnel.root_path;
    // The application finds the daemon beside itself; here that is the stand-in, named by
    // its absolute path inside the isolation (the build tree may be hidden under /tmp).
    tunnel.daemon_path = sim_source() + "/tools/bin/boringtun";
    context.emplace(app::CommandContext{data, service->https->endpoint(), tunnel, "0.1.16"});
    // The test CA is public; the user who runs the commands must be able to read it.
    const fs::path ca = context->service.ca_file;
    fs::permissions(ca.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
        | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(ca, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    write_token(data, "sim-session-token");
    pool = user_pool(8);
}

// On failure, what the stand-ins were asked, to see where a run went wrong.
void print_records()
{
    for (const auto& name : {"sudo.calls", "sudo.outcomes", "route.calls", "pf/calls", "networksetup/calls",
             "ifconfig.calls", "boringtun.starts"})
        std::cerr << "---- " << name << ":\n" << read_text(state_dir / name);
    std::cerr << "---- osascript asks: " << dialogs().size() << "\n---- setup.log:\n" << setup_log();
    std::cerr << "---- boringtun.log:\n" << read_text(tunnel_state_dir / "boringtun.log");
}

void SimTest::TearDown()
{
    if (!booted)
        return;
    if (HasFailure())
        print_records();
    if (pool)
        pool->join();
    pool.reset();
    if (service)
        service->https->stop();
    service.reset();
    shutdown_machine(machine);
}

std::future<Result<json>> SimTest::call_async(std::string_view name, json args)
{
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto answer = promise->get_future();
    bool known = app::dispatch_command(*context, pool->get_executor(), name, std::move(args),
        [promise](Result<json> r) { promise->set_value(std::move(r)); });
    if (!known)
        promise->set_value(fail("unknown command " + std::string(name)));
    return answer;
}

Result<json> SimTest::call(std::string_view name, json args) { return call_async(name, std::move(args)).get(); }

json SimTest::connect_args(bool kill_switch) const
{
    return json{{"serverId", "nl-1"}, {"killSwitch", kill_switch}};
}

} // namespace tarvex::sim

namespace tarvex::sim {

bool SimTest::run_killed_at(std::string_view name, json args, const std::function<bool()>& reached)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // The application runs as the user: what it leaves behind when killed must be the
        // user's, as on a Mac. The child has one thread, so the switch covers the pool too.
        if (!become_test_user())
            ::_exit(1);
        AppData own;
        write_token(own, "sim-session-token");
        write_connected(own, read_connected(data));
        asio::thread_pool executor(4);
        app::CommandContext ctx{own, context->service, context->tunnel, "0.1.16"};
        app::dispatch_command(ctx, executor.get_executor(), name, std::move(args), [](Result<json>) {});
        executor.join();
        ::pause(); // answered before the step: the kill still comes
        ::_exit(0);
    }
    if (child < 0)
        return false;
    bool seen = wait_until(reached, 20s);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return seen;
}

} // namespace tarvex::sim
