// Idle CPU per screen, and while hidden: the share of one core that a program and all its
// child processes use over 10 s of rest, beside the floor (bench/web_floor with its inline
// page) measured in the same run.
//   app, sign-in:            the application as it starts without a saved sign-in;
//   app, hidden:             the same after Ctrl+W has hidden the window into the tray;
//   page, <screen>:          the built page in the floor's bare web view, drawn without GL as
//                            the application draws it, with a stand-in for
//                            the core that answers at once (sign-in; dashboard disconnected;
//                            dashboard connected, whose polling is then only the page's own
//                            timers). The real core needs a service and a tunnel to show the
//                            dashboard; the page's own cost is what this isolates.
// The connected dashboard's timer changes the screen once a second, as the connection time
// must: beside the floor it is also shown against the floor with a clock that ticks as
// often (web_floor --software --ticking), which is what any screen with such a timer costs.
// Target: at most 2 % of one core on every screen at rest; for the connected dashboard, what
// it uses above the ticking floor (its polling included). Results: <artifacts>/idle_bench.json.
#include "bench/bench_report.hpp"
#include "bench/desktop_measure.hpp"
#include "common/process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tarvex::bench;
using namespace std::chrono_literals;

namespace {

constexpr auto settle = 10s;
constexpr auto window = 10s;
constexpr double target_share = 0.02;

const json signed_in_user = {{"email", "bench@example.com"}, {"is_active", true}, {"subscription_expires_at", "2099-01-01T00:00:00Z"}};
const json servers = json::array({
    {{"id", "nl-1"}, {"name", "Amsterdam"}, {"country", "Netherlands"}, {"country_code", "nl"}, {"ip_address", "198.18.0.10"}, {"is_active", true}, {"current_load", 20}},
    {{"id", "de-1"}, {"name", "Frankfurt"}, {"country", "Germany"}, {"country_code", "de"}, {"ip_address", "198.18.0.11"}, {"is_active", true}, {"current_load", 55}},
    {{"id", "rs-1"}, {"name", "Belgrade"}, {"country", "Serbia"}, {"country_code", "rs"}, {"ip_address", "198.18.0.12"}, {"is_active", true}, {"current_load", 80}},
});

json dashboard_answers(bool connected)
{
    return {{"get_saved_auth", {{"user", signed_in_user}}}, {"refresh_user", signed_in_user}, {"get_servers", servers},
        {"ping_server", 42}, {"get_connection_status", connected}, {"check_connection_health", connected},
        {"get_connection_stats", {{"download_bytes", 123456}, {"upload_bytes", 65432}}},
        {"check_for_updates", {{"update_available", false}, {"latest_version", "0.1.16"}, {"download_url", ""}}},
        {"plugin:updater|check", nullptr}};
}

struct Measured {
    double share = -1; // of one core
    double first_paint_ms = -1;
};

// Starts, waits for the first paint and the settle time, optionally acts, then measures.
template <class Act>
Measured idle_share(PaintObserver& observer, const std::vector<std::string>& argv, const Env& env, Act act)
{
    Measured m;
    pid_t pid = 0;
    FirstPaint p = start_until_painted(observer, argv, env, &pid);
    m.first_paint_ms = p.ms;
    if (p.ms >= 0 && act(pid)) {
        std::this_thread::sleep_for(settle);
        double before = tree_cpu_seconds(pid);
        std::this_thread::sleep_for(window);
        m.share = (tree_cpu_seconds(pid) - before) / std::chrono::duration<double>(window).count();
    }
    end_program(pid);
    return m;
}

bool nothing(pid_t) { return true; }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: idle_bench <tarvexvpn> <web_floor> <page directory> <artifacts dir>\n");
        return 2;
    }
    const std::string app = argv[1];
    const std::string floor = argv[2];
    const std::string page = argv[3];
    const fs::path artifacts = fs::absolute(argv[4]);
    Report report("idle_bench");

    PaintObserver observer;
    std::string error;
    if (!open_observer(observer, error))
        return report.abort(error);
    fs::path home = fs::temp_directory_path() / "tarvexvpn-idle-bench";
    fs::remove_all(home);
    fs::create_directories(home);
    Env env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"XDG_CONFIG_HOME", ""}};

    auto answers_file = [&](const std::string& name, const json& answers) {
        fs::path file = home / (name + ".json");
        std::ofstream(file) << answers.dump();
        return file.string();
    };
    json results;
    auto record = [&](const std::string& name, const Measured& m) {
        results[name] = {{"cpu_share_of_one_core", m.share}, {"first_paint_ms", m.first_paint_ms}};
        if (m.share < 0)
            report.failure(name + ": no idle figure (never painted, or could not be put on its screen)");
    };

    // The hidden window comes last: under Xvfb, a window unmapped while its Ctrl+W is still
    // held leaves the accessibility registry and the X server busy for the rest of the
    // session (the application's own processes stay at rest), which would weigh on
    // whatever is measured after it.
    record("floor", idle_share(observer, {floor}, env, nothing));
    record("floor, ticking each second", idle_share(observer, {floor, "--software", "--ticking"}, env, nothing));
    record("page, sign-in", idle_share(observer, {floor, "--software", page, answers_file("signin", {{"get_saved_auth", nullptr}})}, env, nothing));
    record("page, dashboard disconnected", idle_share(observer, {floor, "--software", page, answers_file("disconnected", dashboard_answers(false))}, env, nothing));
    record("page, dashboard connected", idle_share(observer, {floor, "--software", page, answers_file("connected", dashboard_answers(true))}, env, nothing));
    record("app, sign-in", idle_share(observer, {app}, env, nothing));
    record("app, hidden", idle_share(observer, {app}, env, [&](pid_t pid) {
        XWindow w = find_window(observer.display, "Tarvex VPN");
        if (!w)
            return false;
        auto id = std::to_string(w);
        (void)tarvex::run_process({"xdotool", "windowfocus", "--sync", id});
        (void)tarvex::run_process({"xdotool", "key", "--window", id, "ctrl+w"});
        for (int i = 0; i < 50 && window_viewable(observer.display, w); i++)
            std::this_thread::sleep_for(100ms);
        (void)pid;
        return !window_viewable(observer.display, w);
    }));
    fs::remove_all(home);

    // CPU time is counted in clock ticks: a floor that used less than one tick in the window
    // is taken as one tick, the least that can be told from nothing.
    json floor_share = results["floor"]["cpu_share_of_one_core"];
    const double one_tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / std::chrono::duration<double>(window).count();
    if (floor_share.get<double>() >= 0 && floor_share.get<double>() < one_tick)
        floor_share = one_tick;

    const std::string connected = "page, dashboard connected";
    for (const auto& [name, row] : results.items()) {
        if (name.starts_with("floor"))
            continue;
        if (name == connected)
            report.shown("idle CPU share, " + name + ", with its timer and polling", row["cpu_share_of_one_core"]);
        else
            report.limit("idle CPU share, " + name, row["cpu_share_of_one_core"], target_share);
        report.ratio("idle CPU, " + name + " / floor", row["cpu_share_of_one_core"], floor_share, 0);
    }
    // The connected dashboard must show the connection time, so it changes the screen once a
    // second: what it uses above the floor that ticks as often is its own, polling included.
    const json& dashboard = results[connected]["cpu_share_of_one_core"];
    const json& ticking = results["floor, ticking each second"]["cpu_share_of_one_core"];
    report.ratio("idle CPU, " + connected + " / floor ticking each second", dashboard, ticking, 0);
    if (dashboard.get<double>() >= 0 && ticking.get<double>() >= 0)
        report.limit("idle CPU share, " + connected + ", above the floor ticking each second",
            std::max(0.0, dashboard.get<double>() - ticking.get<double>()), target_share);
    return report.finish(results, artifacts / "idle_bench.json");
}
