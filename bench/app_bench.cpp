// Whole-process benchmark of the application, with Debian's Chromium in app mode on the
// same page as the reference. Run under Xvfb with a session bus (target run_app_bench):
//   cold start to first paint: process start until the screen shows the page (text drawn:
//     many distinct colours where there was an empty screen), median of several runs;
//   bridge round trip: invoke("get_connection_status") from the page, p50 and p99;
//   resident memory of the program and all its child processes, idle after start.
// Results: artifacts/app_bench.json.
#include "tests/app/webdriver.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using tarvex::test::spawn;

namespace {

constexpr int runs = 7;

// Distinct colours on a coarse grid of the screen.
std::size_t screen_colours(Display* display)
{
    Window root = DefaultRootWindow(display);
    XWindowAttributes attrs;
    XGetWindowAttributes(display, root, &attrs);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image)
        return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < attrs.height; y += 3)
        for (int x = 0; x < attrs.width; x += 3)
            colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size();
}

void end_tree(pid_t pid)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Milliseconds from spawning argv until the screen shows text, or -1.
double time_to_first_paint(Display* display, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    std::size_t empty = screen_colours(display);
    auto start = Clock::now();
    pid_t pid = spawn(argv, env, "/dev/null");
    setpgid(pid, pid);
    double ms = -1;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        if (screen_colours(display) >= empty + 8) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    end_tree(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ms;
}

std::string read_text(const fs::path& p)
{
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<pid_t> tree(pid_t root)
{
    std::vector<pid_t> pids{root};
    for (std::size_t i = 0; i < pids.size(); ++i)
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string stat = read_text(entry.path() / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == pids[i])
                pids.push_back(std::stoi(name));
        }
    return pids;
}

// Sum of a field of /proc/<pid>/smaps_rollup ("Rss:", "Pss:") over the tree, in MiB.
double tree_memory(pid_t root, const std::string& field)
{
    double kib = 0;
    for (pid_t pid : tree(root)) {
        std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string key;
        double value = 0;
        std::string unit;
        while (rollup >> key) {
            if (key == field && rollup >> value >> unit) {
                kib += value;
                break;
            }
        }
    }
    return kib / 1024.0;
}

json memory_after_idle(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    pid_t pid = spawn(argv, env, "/dev/null");
    setpgid(pid, pid);
    std::this_thread::sleep_for(std::chrono::seconds(8));
    json out = {{"rss_mib", tree_memory(pid, "Rss:")}, {"pss_mib", tree_memory(pid, "Pss:")},
        {"processes", tree(pid).size()}};
    end_tree(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::ranges::sort(v);
    auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

json round_trip(const std::string& app, const std::map<std::string, std::string>& env)
{
    auto driver = tarvex::test::WebDriver::start(env, "/dev/null");
    if (!driver)
        return {{"error", driver.error()}};
    auto session = tarvex::test::Session::open(*driver, app);
    if (!session) {
        driver->shut_down();
        return {{"error", session.error()}};
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto times = session->execute_async(
        "const done = arguments[0]; const out = [];"
        "(async () => { let start = 0; for (let i = 0; i < 2200; i++) { if (i === 200) start = performance.now();"
        "  const t = performance.now();"
        "  await window.__TARVEX__.invoke('get_connection_status', {}); out.push(performance.now() - t); }"
        "  out.push((performance.now() - start) / 2000); done(out.slice(200)); })();");
    session->close();
    driver->shut_down();
    if (!times || !times->is_array())
        return {{"error", times ? times->dump() : times.error()}};
    // The page's clock ticks in whole milliseconds: the last entry, the mean over the whole
    // run, is the finer figure.
    std::vector<double> ms = times->get<std::vector<double>>();
    double mean = ms.back();
    ms.pop_back();
    return {{"calls", ms.size()}, {"mean_ms", mean}, {"p50_ms", percentile(ms, 0.5)}, {"p99_ms", percentile(ms, 0.99)}, {"max_ms", percentile(ms, 1.0)}};
}

json starts(Display* display, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i)
        ms.push_back(time_to_first_paint(display, argv, env));
    return {{"runs_ms", ms}, {"median_ms", percentile(ms, 0.5)}};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: app_bench <tarvexvpn> <page directory> <page server script> <artifacts dir>\n");
        return 2;
    }
    std::string app = argv[1];
    std::string page = argv[2];
    std::string server_script = argv[3];
    fs::path artifacts = argv[4];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "app_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    fs::path home = fs::temp_directory_path() / "tarvexvpn-bench-home";
    fs::remove_all(home);
    fs::create_directories(home);
    std::map<std::string, std::string> env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"XDG_CONFIG_HOME", ""}};

    const int port = 47311;
    pid_t server = spawn({"node", server_script, page, std::to_string(port)}, {}, "/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::vector<std::string> chromium = {"/usr/bin/chromium", "--no-sandbox", "--user-data-dir=" + (home / "chromium").string(),
        "--app=http://127.0.0.1:" + std::to_string(port) + "/", "--window-size=900,580", "--window-position=190,110",
        "--no-first-run", "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--disable-default-apps", "--disable-extensions", "--disable-features=Translate,MediaRouter",
        "--metrics-recording-only", "--password-store=basic"};

    json result;
    result["app"]["first_paint"] = starts(display, {app}, env);
    result["chromium"]["first_paint"] = starts(display, chromium, env);
    result["app"]["memory_idle"] = memory_after_idle({app}, env);
    result["chromium"]["memory_idle"] = memory_after_idle(chromium, env);
    result["app"]["bridge_round_trip"] = round_trip(app, env);
    tarvex::test::stop(server);
    fs::remove_all(home);

    fs::create_directories(artifacts);
    std::ofstream(artifacts / "app_bench.json") << result.dump(2) << "\n";
    std::printf("%s\n", result.dump(2).c_str());
    return 0;
}
