// Whole-process benchmark of the application beside its references, all measured in this
// one run under Xvfb with a session bus (target run_app_bench):
//   the floor: bench/web_floor, a bare WebKitGTK window with one small inline page; the
//     same floor drawn without GL, as the application draws, is shown beside it;
//   Chromium in app mode on the same built page (Debian's /usr/bin/chromium).
// Figures:
//   first paint: process start until the screen shows text, seen through X damage events
//     (the observer's own CPU is reported), median over interleaved runs; also of the floor
//     showing the built page, which parts the page's share from the shell's;
//   idle memory: PSS of all processes of the program 10 s after first paint, median;
//   bridge round trip: invoke("get_connection_status") from the page through WebDriver
//     (needs a build with TARVEX_AUTOMATION) on the sign-in screen at rest: percentiles of
//     2,000 calls placed within the page's clock steps, and of 5,000 calls back to back the
//     exact mean and a bound of the share over 2 ms; the same share while the screen's
//     opening glow still plays is shown beside them.
// Each figure is printed as a ratio to its reference. A figure that cannot be measured
// fails the run (exit 1). Results: <artifacts>/app_bench.json; with TARVEX_BENCH_ONLY=bridge
// the round trip alone, in <artifacts>/app_bench_bridge.json; with TARVEX_BENCH_ONLY=paint
// first paint alone, in <artifacts>/app_bench_paint.json.
#include "bench/bench_report.hpp"
#include "bench/desktop_measure.hpp"
#include "tests/app/webdriver.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tarvex::bench;
using tarvex::Result;
using tarvex::fail;

namespace {

constexpr int paint_runs = 15;
constexpr int memory_runs = 3;

struct Subject {
    std::string name;
    std::vector<std::string> argv;
};

json first_paints(PaintObserver& observer, const std::vector<Subject>& subjects, const Env& env, Report& report)
{
    std::map<std::string, std::vector<double>> ms, cost, checks;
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
            checks[s.name].push_back(p.screen_checks);
        }
    json out;
    for (const auto& s : subjects)
        out[s.name] = {{"runs_ms", ms[s.name]}, {"median_ms", median(ms[s.name])},
            {"observer_cpu_ms_median", median(cost[s.name])}, {"observer_checks_median", median(checks[s.name])}};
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

// Calls placed within the page's clock steps: each call starts on a step of the clock, and
// its end is placed inside its step by the reads of the clock left until the next step,
// against the reads that a whole step holds (counted during the 200 calls that warm up,
// by the same loop). The page's clock may step in whole milliseconds (WebKit coarsens
// it). The reads end on a step, where the next call starts; nothing else spins.
constexpr char placed_calls[] =
    "const count = arguments[0]; const done = arguments[1]; const now = () => performance.now();"
    "const reads_within = (a) => { let n = 0; while (now() === a) n++; return n; };"
    "(async () => { reads_within(now()); let start = now(); reads_within(start); const step = now() - start;"
    "  const wholes = []; let whole = 0; const out = []; start = now();"
    "  for (let i = 0; i < 200 + count; i++) {"
    "    await window.__TARVEX__.invoke('get_connection_status', {});"
    "    const seen = now(); const left = reads_within(seen);"
    "    if (i < 200) { wholes.push(reads_within(now())); }"
    "    else { if (!whole) whole = wholes.sort((x, y) => x - y)[100];"
    "      out.push(seen + step * (1 - Math.min(1, left / Math.max(1, whole))) - start); }"
    "    start = now(); }"
    "  done({ step_ms: step, times: out }); })();";

// Calls back to back with the clock read after each: nothing spins, so nothing competes
// with the call for the processor. A reading and the call's true length differ by less
// than one step of the clock, so a call longer than L reads more than L - step: the share
// of such readings bounds the share of calls longer than L from above. The mean is exact.
// The step is the least change of the clock seen in 20 (a pause between reads shows more).
constexpr char back_to_back_calls[] =
    "const count = arguments[0]; const done = arguments[1]; const now = () => performance.now();"
    "(async () => { let step = Infinity;"
    "  for (let k = 0; k < 20; k++) { const a = now(); let b = a; while (b === a) b = now(); step = Math.min(step, b - a); }"
    "  for (let i = 0; i < 200; i++) await window.__TARVEX__.invoke('get_connection_status', {});"
    "  const readings = []; const first = now(); let last = first;"
    "  for (let i = 0; i < count; i++) {"
    "    await window.__TARVEX__.invoke('get_connection_status', {});"
    "    const t = now(); readings.push(t - last); last = t; }"
    "  done({ step_ms: step, total_ms: last - first, readings }); })();";

// Percentiles of the placed calls.
Result<json> placed_round_trips(tarvex::test::Session& session)
{
    auto run = session.execute_async(placed_calls, json::array({2000}));
    if (!run)
        return fail(run.error());
    if (!run->is_object() || !(*run)["times"].is_array() || (*run)["times"].empty())
        return fail("placed calls: " + run->dump());
    std::vector<double> ms = (*run)["times"].get<std::vector<double>>();
    double mean = 0;
    for (double t : ms)
        mean += t / static_cast<double>(ms.size());
    return json{{"calls", ms.size()}, {"page_clock_step_ms", (*run)["step_ms"]}, {"mean_ms", mean},
        {"p50_ms", percentile(ms, 0.5)}, {"p90_ms", percentile(ms, 0.9)}, {"p95_ms", percentile(ms, 0.95)},
        {"p99_ms", percentile(ms, 0.99)}, {"max_ms", percentile(ms, 1.0)}};
}

// The exact mean and the bounded share of calls over 1 and 2 ms, of calls back to back.
Result<json> back_to_back_round_trips(tarvex::test::Session& session, int count)
{
    auto run = session.execute_async(back_to_back_calls, json::array({count}));
    if (!run)
        return fail(run.error());
    if (!run->is_object() || !(*run)["readings"].is_array() || (*run)["readings"].empty())
        return fail("calls back to back: " + run->dump());
    auto readings = (*run)["readings"].get<std::vector<double>>();
    double step = (*run)["step_ms"].get<double>();
    auto share_over = [&](double limit_ms) {
        auto over = std::ranges::count_if(readings, [&](double r) { return r > limit_ms - step + 1e-6; });
        return static_cast<double>(over) / static_cast<double>(readings.size());
    };
    return json{{"calls", readings.size()}, {"page_clock_step_ms", step},
        {"mean_ms", (*run)["total_ms"].get<double>() / static_cast<double>(readings.size())},
        {"share_over_1ms_at_most", share_over(1.0)}, {"share_over_2ms_at_most", share_over(2.0)}};
}

// The round trip of invoke("get_connection_status") on the sign-in screen: while its
// opening glow still plays (two breaths of 4 s), and at rest once it has ended. A screen
// that animates shares the page's thread with its frames; at rest the figures are the
// bridge's own.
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
    auto opened = std::chrono::steady_clock::now();
    auto while_glowing = back_to_back_round_trips(*session, 2000);
    std::this_thread::sleep_until(opened + std::chrono::seconds(12));
    auto at_rest = back_to_back_round_trips(*session, 5000);
    auto placed = placed_round_trips(*session);
    session->close();
    driver->shut_down();
    for (const auto* r : {&while_glowing, &at_rest, &placed})
        if (!*r) {
            report.failure("bridge round trip: " + r->error());
            return nullptr;
        }
    return {{"at_rest", {{"placed", *placed}, {"back_to_back", *at_rest}}}, {"while_the_glow_plays", {{"back_to_back", *while_glowing}}}};
}

// p50 from the placed calls; p99 <= 2 ms holds when at most 1 % of the calls back to back
// can have taken longer than 2 ms.
void judge_round_trip(const json& trip, Report& report)
{
    const json& rest = trip["at_rest"];
    report.limit("bridge round trip p50 (ms)", rest["placed"]["p50_ms"], 0.5);
    report.limit("bridge calls over 2 ms, share at most (p99 <= 2 ms)", rest["back_to_back"]["share_over_2ms_at_most"], 0.01);
    report.shown("bridge round trip mean, back to back (ms)", rest["back_to_back"]["mean_ms"]);
    report.shown("bridge round trip p99, placed calls (ms)", rest["placed"]["p99_ms"]);
    report.shown("bridge calls over 2 ms while the glow plays", trip["while_the_glow_plays"]["back_to_back"]["share_over_2ms_at_most"]);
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

    // TARVEX_BENCH_ONLY=bridge or =paint measures one figure alone; the others are then
    // neither measured nor judged.
    const char* only_env = std::getenv("TARVEX_BENCH_ONLY");
    const std::string only = only_env ? only_env : "";
    json result;
    if (only == "bridge") {
        result["bridge_round_trip"] = round_trip(app, env, automation, report);
        fs::remove_all(home);
        if (result["bridge_round_trip"].is_object())
            judge_round_trip(result["bridge_round_trip"], report);
        return report.finish(result, artifacts / "app_bench_bridge.json");
    }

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
    // The application draws its page without GL; the floor drawn the same way is shown
    // beside the floor with WebKit's defaults, which stays the reference.
    Subject floor_software{"floor_software", {floor, "--software"}};

    // The floor showing the built page, drawn as the application draws it (its own bridge
    // stand-in answers the sign-in check at once), tells the page's share of the first
    // paint from the shell's.
    std::ofstream(home / "answers.json") << R"({"get_saved_auth": null})";
    Subject floor_page{"floor_page", {floor, "--software", page, (home / "answers.json").string()}};
    result["first_paint"] = first_paints(observer, {floor_subject, app_subject, floor_software, floor_page, chromium}, env, report);
    const json& paint = result["first_paint"];
    report.ratio("first paint, app / floor", paint["app"]["median_ms"], paint["floor"]["median_ms"], 1.05);
    report.ratio("first paint, app / chromium", paint["app"]["median_ms"], paint["chromium"]["median_ms"], 1.0);
    report.ratio("first paint, floor without GL / floor", paint["floor_software"]["median_ms"], paint["floor"]["median_ms"], 0);
    report.ratio("first paint, app / floor without GL", paint["app"]["median_ms"], paint["floor_software"]["median_ms"], 0);
    report.ratio("first paint, floor with the page / floor", paint["floor_page"]["median_ms"], paint["floor"]["median_ms"], 0);
    report.ratio("first paint, app / floor with the page", paint["app"]["median_ms"], paint["floor_page"]["median_ms"], 0);
    report.ratio("first paint, chromium / floor", paint["chromium"]["median_ms"], paint["floor"]["median_ms"], 0);
    if (only == "paint") {
        end_program(server);
        fs::remove_all(home);
        return report.finish(result, artifacts / "app_bench_paint.json");
    }
    result["memory_idle"]["floor"] = idle_memory(observer, floor_subject, env, report);
    result["memory_idle"]["app"] = idle_memory(observer, app_subject, env, report);
    result["memory_idle"]["floor_software"] = idle_memory(observer, floor_software, env, report);
    result["memory_idle"]["chromium"] = idle_memory(observer, chromium, env, report);
    result["bridge_round_trip"] = round_trip(app, env, automation, report);
    end_program(server);
    fs::remove_all(home);

    const json& memory = result["memory_idle"];
    report.ratio("idle PSS, app / floor", memory["app"]["pss_mib"], memory["floor"]["pss_mib"], 1.3);
    report.ratio("idle PSS, floor without GL / floor", memory["floor_software"]["pss_mib"], memory["floor"]["pss_mib"], 0);
    report.ratio("idle PSS, app / floor without GL", memory["app"]["pss_mib"], memory["floor_software"]["pss_mib"], 0);
    report.ratio("idle PSS, chromium / floor", memory["chromium"]["pss_mib"], memory["floor"]["pss_mib"], 0);
    if (result["bridge_round_trip"].is_object()) {
        judge_round_trip(result["bridge_round_trip"], report);
    }
    return report.finish(result, artifacts / "app_bench.json");
}
