// 200 connect/disconnect cycles on Linux with the real helper and a WireGuard peer in its
// own namespace, through the dispatcher in this process (every other cycle with the kill
// switch). This process is root here: the helper starts through its sudo rule as it
// would for the user. After each cycle: this process's descriptors, threads and resident
// memory. After the last: nothing left (addresses, links, routes and rules, nftables,
// resolv.conf, the helper's state, processes, namespaces, files under /tmp and /run).
// Results: artifacts/soak_linux.json and standard output.
#include "app/commands/dispatcher.hpp"
#include "bench/soak.hpp"
#include "tests/linux/linux_machine.hpp"
#include "tests/sim/isolation.hpp"

#include <asio/thread_pool.hpp>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <unistd.h>

using namespace tarvex;
using namespace tarvex::linux_test;
using nlohmann::json;

namespace {

bench::SoakStart start; // set by main before the isolation

int soak()
{
    Machine machine = boot_machine();
    AppData data;
    vpn::TunnelOptions tunnel;
    tunnel.helper_dir = helper_dir.string();
    app::CommandContext ctx{data, machine.service->https->endpoint(), tunnel, "soak"};
    write_token(data, "soak-token");
    asio::thread_pool pool(app::command_threads());
    auto call = [&](std::string_view name, json args) {
        std::promise<Result<json>> answer;
        app::dispatch_command(ctx, pool.get_executor(), name, std::move(args),
            [&answer](Result<json> r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    };
    auto cycle = [&](int i) -> std::string {
        auto up = call("connect_vpn", json{{"serverId", "nl-1"}, {"killSwitch", i % 2 == 1}});
        if (!up)
            return "connect: " + up.error();
        if (latest_handshake() == 0)
            return "no handshake after the connect";
        if (call("check_connection_health", json::object()).value_or(false) != json(true))
            return "not healthy after the connect";
        auto down = call("disconnect_vpn", json::object());
        sim::clear_log(*machine.service); // the stand-in's record of requests is not the application's memory
        return down ? std::string() : "disconnect: " + down.error();
    };
    bench::SoakSetup setup{"soak_linux", start.cycles, start.artifacts_dir, machine.service->https->port(), {}};
    int status = bench::run_soak(setup, cycle, network_snapshot);
    pool.join();
    shutdown_machine(machine);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    auto started = bench::start_soak("soak_linux_bench", TARVEX_ARTIFACTS_DIR, argc, argv, status);
    if (!started)
        return status;
    start = *started;
    load_programs(TARVEX_HELPER_BINARY, TARVEX_APP_DRIVER, TARVEX_POLICY_FILE);
    return sim::run_isolated(soak);
}
