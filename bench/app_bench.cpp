// Whole-process benchmark of the application beside its references, all measured in this
// one run under Xvfb with a session bus (target run_app_bench):
//   the floor: bench/web_floor, a bare WebKitGTK window with one small inline page;
//   Chromium in app mode on the same built page (Debian's /usr/bin/chromium).
// Figures:
//   first paint: process start until the screen shows text, seen through X damage events
//     (the observer's own CPU is reported), median over interleaved runs;
//   idle memory: PSS of all processes of the program 10 s after first paint, median;
//   bridge round trip: invoke("get_connection_status") from the page through WebDriver
//     (needs a build with TARVEX_AUTOMATION), p50 and p99 over 2,000 calls.
// Each figure is printed as a ratio to its reference. A figure that cannot be measured
// fails the run (exit 1). Results: <artifacts>/app_bench.json; with TARVEX_BENCH_ONLY=bridge
// the round trip alone, in <artifacts>/app_bench_bridge.json.
#include "bench/bench_report.hpp"
#include "bench/desktop_measure.hpp"
#include "tests/app/webdriver.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tarvex::bench;

namespace {

constexpr int paint_runs = 9;
constexpr int memory_runs = 3;

struct Subject {
    std::string name;
    std::vector<std::string> argv;
};

json first_paints(PaintObserver& observer, const std::vector<Subject>& subjects, const Env& env, Report& report)
{
    std::map<std::string, std::vector<double>> ms, cost;
    for (int i = 0; i < paint_runs; ++i)
        for (const auto& s : subjects) { // interleaved, so that a busy moment hits all alike
            pid_t pid = 0;
            FirstPaint p = start_until_painted(observer, s.argv, env, &pid);
            end_program(pid);
            if (p.ms < 0) {
                report.failure(s.name + ": no first paint within 90 s");
                continue;
            }
            ms[s.name].push_back(p.ms);
            cost[s.name].push_back(p.observer_cpu_ms);
        }
    json out;
    for (const auto& s : subjects)
        out[s.name] = {{"runs_ms", ms[s.name]}, {"median_ms", median(ms[s.name])},
            {"observer_cpu_ms_median", median(cost[s.name])}};
    return out;
}

json idle_memory(PaintObserver& observer, const Subject& s, const Env& env, Report& report)
{
    std::vector<double> pss, rss;
    json processes;
    for (int i = 0; i < memory_runs; ++i) {
        pid_t pid = 0;
        FirstPaint p = start_until_painted(observer, s.argv, env, &pid);
        if (p.ms < 0) {
            end_program(pid);
            report.failure(s.name + ": no first paint, no memory figure");
            continue;
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
        pss.push_back(tree_memory_mib(pid, "Pss:"));
        rss.push_back(tree_memory_mib(pid, "Rss:"));
        if (i == 0)
            processes = process_memory(pid);
        end_program(pid);
    }
    return {{"pss_mib_runs", pss}, {"pss_mib", median(pss)}, {"rss_mib", median(rss)}, {"processes_first_run", processes}};
}

json round_trip(const std::string& app, const Env& env, bool automation, Report& report)
{
    if (!automation) {
        report.failure("bridge round trip: this build has no WebDriver automation (configure with TARVEX_AUTOMATION=ON, the test preset)");
        return nullptr;
    }
    auto driver = tarvex::test::WebDriver::start(env, "/dev/null");
    if (!driver) {
        report.failure("bridge round trip: " + driver.error());
        return nullptr;
    }
    auto session = tarvex::test::Session::open(*driver, app);
    if (!session) {
        driver->shut_down();
        report.failure("bridge round trip: " + session.error());
        return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The page's clock may step in whole milliseconds (WebKit coarsens it). Each call starts
    // on a step of the clock, and its end is placed inside its step by the reads of the
    // clock left until the next step, against the reads that a whole step holds: counted
    // during the 200 calls that warm up, by the same loop. The reads end on a step, where
    // the next call starts; nothing else spins, since a spinning page slows the rest.
    auto times = session->execute_async(
        "const done = arguments[0]; const now = () => performance.now();"
        "const reads_within = (a) => { let n = 0; while (now() === a) n++; return n; };"
        "(async () => { reads_within(now()); let start = now(); reads_within(start); const step = now() - start;"
        "  const wholes = []; let whole = 0; const out = []; start = now();"
        "  for (let i = 0; i < 2200; i++) {"
        "    await window.__TARVEX__.invoke('get_connection_status', {});"
        "    const seen = now(); const left = reads_within(seen);"
        "    if (i < 200) { wholes.push(reads_within(now())); }"
        "    else { if (!whole) whole = wholes.sort((x, y) => x - y)[100];"
        "      out.push(seen + step * (1 - Math.min(1, left / Math.max(1, whole))) - start); }"
        "    start = now(); }"
        "  done({ step_ms: step, times: out }); })();");
    session->close();
    driver->shut_down();
    if (!times || !times->is_object() || !(*times)["times"].is_array() || (*times)["times"].empty()) {
        report.failure("bridge round trip: " + (times ? times->dump() : times.error()));
        return nullptr;
    }
    std::vector<double> ms = (*times)["times"].get<std::vector<double>>();
    double mean = 0;
    for (double t : ms)
        mean += t / static_cast<double>(ms.size());
    return {{"calls", ms.size()}, {"page_clock_step_ms", (*times)["step_ms"]}, {"mean_ms", mean}, {"p50_ms", percentile(ms, 0.5)}, {"p90_ms", percentile(ms, 0.9)}, {"p95_ms", percentile(ms, 0.95)}, {"p99_ms", percentile(ms, 0.99)},
        {"max_ms", percentile(ms, 1.0)}};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: app_bench <tarvexvpn> <web_floor> <page directory> <page server script> <artifacts dir> <automation 0|1>\n");
        return 2;
    }
    const std::string app = argv[1];
    const std::string floor = argv[2];
    const std::string page = argv[3];
    const std::string server_script = argv[4];
    const fs::path artifacts = fs::absolute(argv[5]);
    const bool automation = std::string(argv[6]) == "1";
    Report report("app_bench");

    PaintObserver observer;
    std::string error;
    if (!open_observer(observer, error))
        return report.abort(error);
    fs::path home = fs::temp_directory_path() / "tarvexvpn-bench-home";
    fs::remove_all(home);
    fs::create_directories(home);
    Env env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"XDG_CONFIG_HOME", ""}};

    const int port = 47311;
    pid_t server = start_program({"node", server_script, page, std::to_string(port)}, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Subject chromium{"chromium", {"/usr/bin/chromium", "--no-sandbox", "--user-data-dir=" + (home / "chromium").string(),
        "--app=http://127.0.0.1:" + std::to_string(port) + "/", "--window-size=900,580", "--window-position=190,110",
        "--no-first-run", "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--disable-default-apps", "--disable-extensions", "--disable-features=Translate,MediaRouter",
        "--metrics-recording-only", "--password-store=basic"}};
    Subject floor_subject{"floor", {floor}};
    Subject app_subject{"app", {app}};

    json result;
    // TARVEX_BENCH_ONLY=bridge measures the round trip alone (minutes shorter on a loaded
    // machine); the other figures are then neither measured nor judged.
    if (const char* only = std::getenv("TARVEX_BENCH_ONLY"); only && std::string(only) == "bridge") {
        end_program(server);
        result["bridge_round_trip"] = round_trip(app, env, automation, report);
        fs::remove_all(home);
        if (result["bridge_round_trip"].is_object()) {
            report.limit("bridge round trip p50 (ms)", result["bridge_round_trip"]["p50_ms"], 0.5);
            report.limit("bridge round trip p99 (ms)", result["bridge_round_trip"]["p99_ms"], 2.0);
        }
        return report.finish(result, artifacts / "app_bench_bridge.json");
    }
    result["first_paint"] = first_paints(observer, {floor_subject, app_subject, chromium}, env, report);
    result["memory_idle"]["floor"] = idle_memory(observer, floor_subject, env, report);
    result["memory_idle"]["app"] = idle_memory(observer, app_subject, env, report);
    result["memory_idle"]["chromium"] = idle_memory(observer, chromium, env, report);
    result["bridge_round_trip"] = round_trip(app, env, automation, report);
    end_program(server);
    fs::remove_all(home);

    const json& paint = result["first_paint"];
    const json& memory = result["memory_idle"];
    report.ratio("first paint, app / floor", paint["app"]["median_ms"], paint["floor"]["median_ms"], 1.05);
    report.ratio("first paint, app / chromium", paint["app"]["median_ms"], paint["chromium"]["median_ms"], 1.0);
    report.ratio("first paint, chromium / floor", paint["chromium"]["median_ms"], paint["floor"]["median_ms"], 0);
    report.ratio("idle PSS, app / floor", memory["app"]["pss_mib"], memory["floor"]["pss_mib"], 1.3);
    report.ratio("idle PSS, chromium / floor", memory["chromium"]["pss_mib"], memory["floor"]["pss_mib"], 0);
    if (result["bridge_round_trip"].is_object()) {
        report.limit("bridge round trip p50 (ms)", result["bridge_round_trip"]["p50_ms"], 0.5);
        report.limit("bridge round trip p99 (ms)", result["bridge_round_trip"]["p99_ms"], 2.0);
    }
    return report.finish(result, artifacts / "app_bench.json");
}
