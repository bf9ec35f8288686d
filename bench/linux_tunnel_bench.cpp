// Time from connect_vpn to a working tunnel on Linux (handshake done), through the
// dispatcher as the application's unprivileged side runs it: the request to the service,
// the helper's start (through a sudo rule, then through pkexec and polkitd for an active
// login session), the interface, routing, kill switch and resolvers, and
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
#include "vpn/linux/tunnel.hpp"

#include <algorithm>
#include <map>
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
    std::map<std::string, std::vector<double>> connect_ms; // by how the helper was started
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
    // The helper alone, started as root with the request on its standard input: its
    // share of the figures below.
    for (int i = 0; i < rounds; ++i) {
        for (auto& v : variants) {
            install_helper(v.helper.empty() ? current_helper : v.helper);
            auto request = tarvex::vpn::linux_tunnel::up_request(client_config(m), true);
            auto begin = clock_type::now();
            auto up = run({(helper_dir / "tarvexvpn-helper").string()}, format_request(*request));
            double ms = std::chrono::duration<double, std::milli>(clock_type::now() - begin).count();
            if (up.exit_code != 0 || latest_handshake() == 0) {
                std::fprintf(stderr, "%s: helper up failed or no handshake: %s\n", v.name.c_str(), up.err.c_str());
                shutdown_machine(m);
                return 1;
            }
            v.connect_ms["nothing (the helper alone, as root, kill switch on)"].push_back(ms);
            (void)run({(helper_dir / "tarvexvpn-helper").string()}, "verb=down\ninterface=tarvex0\n");
        }
    }
    // Then through the sudo rule (no system bus), then through pkexec and polkitd for an
    // active login session, as on a desktop.
    for (const std::string start : {"sudo", "pkexec"}) {
        if (start == "pkexec") {
            if (auto why_not = start_polkit(m, {.active = true}); !why_not.empty()) {
                std::fprintf(stderr, "%s\n", why_not.c_str());
                shutdown_machine(m);
                return 1;
            }
        }
        for (bool kill_switch : {false, true}) {
            for (int i = 0; i < rounds; ++i) {
                for (auto& v : variants) {
                    install_helper(v.helper.empty() ? current_helper : v.helper);
                    install_driver(v.driver.empty() ? current_driver : v.driver);
                    auto begin = clock_type::now();
                    auto answer = app_call(m, "connect_vpn", json{{"serverId", "nl-1"}, {"killSwitch", kill_switch}});
                    double ms = std::chrono::duration<double, std::milli>(clock_type::now() - begin).count();
                    if (!answer.contains("ok") || latest_handshake() == 0) {
                        std::fprintf(stderr, "%s through %s: connect failed or no handshake: %s\n", v.name.c_str(),
                            start.c_str(), answer.dump().c_str());
                        shutdown_machine(m);
                        return 1;
                    }
                    v.connect_ms[start].push_back(ms);
                    (void)app_call(m, "disconnect_vpn");
                }
            }
        }
    }
    shutdown_machine(m);
    json out{{"target_ms", 500}};
    for (const auto& v : variants) {
        for (const auto& [start, ms] : v.connect_ms) {
            json f = figures(ms);
            out[v.name][start]["connect_to_handshake_ms"] = f;
            std::printf("%s, helper through %s: connect_vpn to handshake: median %.0f ms, min %.0f ms, max %.0f ms "
                        "over %zu rounds (target 500 ms)\n",
                v.name.c_str(), start.c_str(), f["median"].get<double>(), f["min"].get<double>(),
                f["max"].get<double>(), ms.size());
        }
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
