// Time from connect_vpn to a working tunnel on Linux (handshake done), through the
// dispatcher as the application's unprivileged side runs it: the request to the service,
// the helper's start through sudo, the interface, routing, kill switch and resolvers, and
// the first handshake with a real WireGuard peer in its own namespace. Each round is one
// process of the application's side (its start is included, a few milliseconds) and ends
// with a disconnect. Results: artifacts/linux_tunnel_bench.json and standard output.
#include "tests/linux/linux_machine.hpp"
#include "tests/sim/isolation.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace tarvex::linux_test;
using nlohmann::json;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int rounds = 7;

int bench()
{
    Machine m = boot_machine();
    std::vector<double> connect_ms;
    for (bool kill_switch : {false, true}) {
        for (int i = 0; i < rounds; ++i) {
            auto start = clock_type::now();
            auto answer = app_call(m, "connect_vpn", json{{"serverId", "nl-1"}, {"killSwitch", kill_switch}});
            double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
            if (!answer.contains("ok") || latest_handshake() == 0) {
                std::fprintf(stderr, "connect failed or no handshake: %s\n", answer.dump().c_str());
                shutdown_machine(m);
                return 1;
            }
            connect_ms.push_back(ms);
            (void)app_call(m, "disconnect_vpn");
        }
    }
    shutdown_machine(m);
    std::sort(connect_ms.begin(), connect_ms.end());
    double median = connect_ms[connect_ms.size() / 2];
    json out{{"connect_to_handshake_ms", {{"median", median}, {"min", connect_ms.front()},
        {"max", connect_ms.back()}, {"rounds", connect_ms.size()}}}, {"target_ms", 500}};
    std::ofstream(std::string(TARVEX_ARTIFACTS_DIR) + "/linux_tunnel_bench.json") << out.dump(2) << "\n";
    std::printf("connect_vpn to handshake on Linux: median %.0f ms, min %.0f ms, max %.0f ms over %zu rounds (target 500 ms)\n",
        median, connect_ms.front(), connect_ms.back(), connect_ms.size());
    return 0;
}

} // namespace

int main()
{
    if (::geteuid() != 0) {
        std::printf("SKIPPED: the Linux tunnel benchmark needs root (network namespaces)\n");
        return 0;
    }
    std::error_code ec;
    std::filesystem::create_directories(TARVEX_ARTIFACTS_DIR, ec);
    load_programs(TARVEX_HELPER_BINARY, TARVEX_APP_DRIVER, TARVEX_POLICY_FILE);
    // The artifacts folder may be hidden by the isolation: the figures are written by the
    // isolated child only when the checkout is outside /tmp and /run.
    return tarvex::sim::run_isolated(bench);
}
