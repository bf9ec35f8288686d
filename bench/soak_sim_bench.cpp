// 200 connect/disconnect cycles on the simulated macOS through the dispatcher, in this
// process as the application runs them (every other cycle with the kill switch). After
// each cycle: this process's descriptors, threads and resident memory. After the last:
// nothing left (routes, resolvers, pf, the tunnel's files, processes, namespaces, files
// under /tmp and /run). Results: artifacts/soak_sim.json and standard output.
#include "app/commands/dispatcher.hpp"
#include "bench/soak.hpp"
#include "tests/sim/isolation.hpp"
#include "tests/sim/sim_machine.hpp"
#include "tests/sim/sim_service.hpp"

#include <asio/thread_pool.hpp>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <unistd.h>

using namespace tarvex;
using namespace tarvex::sim;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

bench::SoakStart start; // set by main before the isolation

int soak()
{
    AppData data;
    Machine machine = boot_machine({});
    // The setup's fixed waits (sized for a real Mac) in a quarter of their time: see tools/bin/sleep.
    set_setting("sleep_divisor", "4");
    auto service = start_service(client_config(machine));
    vpn::TunnelOptions tunnel;
    tunnel.helper_dir = helper_dir.string();
    tunnel.daemon_path = sim_source() + "/tools/bin/boringtun";
    app::CommandContext ctx{data, service->https->endpoint(), tunnel, "soak"};
    write_token(data, "soak-token");
    asio::thread_pool pool(app::command_threads());
    auto call = [&](std::string_view name, json args) {
        std::promise<Result<json>> answer;
        app::dispatch_command(ctx, pool.get_executor(), name, std::move(args),
            [&answer](Result<json> r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    };
    auto cycle = [&](int i) -> std::string {
        std::error_code ignored;
        fs::remove(tunnel_state_dir / "setup.log", ignored);
        auto up = call("connect_vpn", json{{"serverId", "nl-1"}, {"killSwitch", i % 2 == 1}});
        if (!up)
            return "connect: " + up.error();
        if (!wait_for_setup_end(30s))
            return "the setup did not finish";
        if (call("check_connection_health", json::object()).value_or(false) != json(true))
            return "not healthy after the connect";
        auto down = call("disconnect_vpn", json::object());
        clear_log(*service); // the stand-in's record of requests is not the application's memory
        return down ? std::string() : "disconnect: " + down.error();
    };
    auto state = [] { return describe(snapshot()) + (daemon_running() ? "daemon running\n" : ""); };
    // The tunnel's state folder stays on purpose: the setup's log in it is what a timeout
    // shows the user, and the next setup writes there again.
    bench::SoakSetup setup{"soak_sim", start.cycles, start.artifacts_dir, service->https->port(), {"/run/tarvexvpn"}};
    int status = bench::run_soak(setup, cycle, state);
    pool.join();
    service->https->stop();
    shutdown_machine(machine);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    auto started = bench::start_soak("soak_sim_bench", TARVEX_ARTIFACTS_DIR, argc, argv, status);
    if (!started)
        return status;
    start = *started;
    return run_isolated(soak);
}
