#include "tests/sim/sim_fixture.hpp"

#include "tests/sim/isolation.hpp"

#include <fcntl.h>
#include <iostream>
#include <sstream>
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

void SimTest::boot(const MachineOptions& options)
{
    booted = true;
    machine = boot_machine(options);
    service = start_service(client_config(machine));
    vpn::TunnelOptions tunnel;
    tunnel.helper_dir = helper_dir.string();
    // The installed teardown scripts pin their PATH: the stand-ins go first there too.
    tunnel.root_path = sim_source() + "/tools/bin:" + tunnel.root_path;
    context.emplace(app::CommandContext{data, service->https->endpoint(), tunnel, "0.1.16"});
    write_token(data, "sim-session-token");
    pool = std::make_unique<asio::thread_pool>(8);
}

// On failure, what the stand-ins were asked, to see where a run went wrong.
void print_records()
{
    for (const auto& name : {"sudo.calls", "sudo.outcomes", "route.calls", "pf/calls", "networksetup/calls",
             "ifconfig.calls", "boringtun.starts"})
        std::cerr << "---- " << name << ":\n" << read_text(state_dir / name);
    std::cerr << "---- osascript asks: " << dialogs().size() << "\n---- setup.log:\n" << setup_log();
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
