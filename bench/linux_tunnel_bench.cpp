// Time from connect_vpn to a working tunnel on Linux (handshake done), through the
// dispatcher as the application's unprivileged side runs it: the request to the service,
// the helper's start through sudo, the interface, routing, kill switch and resolvers, and
// the first handshake with a real WireGuard peer in its own namespace. Each round is one
// process of the application's side (its start is included, a few milliseconds) and ends
// with a disconnect. Results: artifacts/linux_tunnel_bench.json and standard output.
//
// With TARVEX_REFERENCE_HELPER and TARVEX_REFERENCE_DRIVER naming another build of
// tarvexvpn-helper and of linux_app_driver (the application's side), rounds alternate
// between that build and this one on the same machine, so that both figures share the
// machine's load; the reference is read before the isolation starts.
#include "tests/linux/linux_machine.hpp"
#include "tests/sim/isolation.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace tarvex::linux_test;
using nlohmann::json;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int rounds = 7;

struct Variant {
    std::string name;
    std::string helper; // both empty: this build's, as installed
    std::string driver;
    std::vector<double> connect_ms;
};

std::vector<Variant> variants;

std::string read_binary(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

json figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {{"median", ms[ms.size() / 2]}, {"min", ms.front()}, {"max", ms.back()}, {"rounds", ms.size()}};
}

int bench()
{
    Machine m = boot_machine();
    const std::string current_helper = read_binary((helper_dir / "tarvexvpn-helper").c_str());
    const std::string current_driver = read_binary((test_dir / "linux_app_driver").c_str());
    for (bool kill_switch : {false, true}) {
        for (int i = 0; i < rounds; ++i) {
            for (auto& v : variants) {
                install_helper(v.helper.empty() ? current_helper : v.helper);
                install_driver(v.driver.empty() ? current_driver : v.driver);
                auto start = clock_type::now();
                auto answer = app_call(m, "connect_vpn", json{{"serverId", "nl-1"}, {"killSwitch", kill_switch}});
                double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
                if (!answer.contains("ok") || latest_handshake() == 0) {
                    std::fprintf(stderr, "%s: connect failed or no handshake: %s\n", v.name.c_str(), answer.dump().c_str());
                    shutdown_machine(m);
                    return 1;
                }
                v.connect_ms.push_back(ms);
                (void)app_call(m, "disconnect_vpn");
            }
        }
    }
    shutdown_machine(m);
    json out{{"target_ms", 500}};
    for (const auto& v : variants) {
        json f = figures(v.connect_ms);
        out[v.name] = {{"connect_to_handshake_ms", f}};
        std::printf("%s: connect_vpn to handshake on Linux: median %.0f ms, min %.0f ms, max %.0f ms over %zu rounds "
                    "(target 500 ms)\n",
            v.name.c_str(), f["median"].get<double>(), f["min"].get<double>(), f["max"].get<double>(), v.connect_ms.size());
    }
    std::ofstream(std::string(TARVEX_ARTIFACTS_DIR) + "/linux_tunnel_bench.json") << out.dump(2) << "\n";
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
    const char* helper = std::getenv("TARVEX_REFERENCE_HELPER");
    const char* driver = std::getenv("TARVEX_REFERENCE_DRIVER");
    if (helper && driver) {
        variants.push_back({"reference", read_binary(helper), read_binary(driver), {}});
        if (variants.back().helper.empty() || variants.back().driver.empty()) {
            std::fprintf(stderr, "cannot read the reference build %s, %s\n", helper, driver);
            return 1;
        }
    }
    variants.push_back({"this build", {}, {}, {}});
    // The artifacts folder may be hidden by the isolation: the figures are written by the
    // isolated child only when the checkout is outside /tmp and /run.
    return tarvex::sim::run_isolated(bench);
}
