// Three figures of the tunnel commands on the simulated macOS, through the dispatcher
// with the application's executor size:
//  1. connect_vpn overhead: its answer time minus the setup script's fixed sleeps (2.5 s),
//     split into the time until the interface came up and the activation's watch after it;
//     the time until the root launch beside what the stand-ins and the service take alone
//     (the sudo stand-in's check and its start before a root command, the connect request),
//     and the CPU of the command threads per connect (the core's own, without children);
//  2. get_connection_status answer times while 20 connect_vpn calls are stuck in activation;
//  3. CPU time of this process and its waited-for children per minute of the page's
//     connected polling (stats every 2 s, health every 5 s), measured over a shorter
//     window and scaled to 60 s.
// Results: artifacts/tunnel_bench.json, and a summary on standard output.
#include "common/async.hpp"
#include "app/commands/dispatcher.hpp"
#include "common/process.hpp"
#include "service/http_client.hpp"
#include "tests/sim/isolation.hpp"
#include "vpn/macos/probes.hpp"
#include "tests/sim/sim_machine.hpp"
#include "tests/sim/sim_service.hpp"

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <fstream>
#include <future>
#include <iostream>
#include <sys/resource.h>
#include <thread>

using namespace tarvex;
using namespace tarvex::sim;
using namespace std::chrono_literals;
using nlohmann::json;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr double script_sleeps_ms = 2500.0;

int artifacts_dir = -1; // the checkout's artifacts/, opened before the isolation

struct Bench {
    AppData data;
    Machine machine;
    std::unique_ptr<SimService> service;
    std::optional<app::CommandContext> context;
    std::unique_ptr<asio::thread_pool> pool;
    std::vector<std::string> pool_tasks; // the command threads' ids in /proc/self/task
};

std::set<std::string> task_ids()
{
    std::set<std::string> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(e->d_name);
        closedir(d);
    }
    return ids;
}

// CPU seconds of the given threads of this process (their run time in schedstat, in ns).
double threads_cpu_seconds(const std::vector<std::string>& tasks)
{
    double total = 0;
    for (const auto& id : tasks) {
        std::ifstream in("/proc/self/task/" + id + "/schedstat");
        double ns = 0;
        if (in >> ns)
            total += ns / 1e9;
    }
    return total;
}

void boot(Bench& b)
{
    b.machine = boot_machine({});
    b.service = start_service(client_config(b.machine));
    vpn::TunnelOptions tunnel;
    tunnel.helper_dir = helper_dir.string();
    tunnel.daemon_path = tarvex::sim::sim_source() + "/tools/bin/boringtun";
    b.context.emplace(app::CommandContext{b.data, b.service->https->endpoint(), tunnel, "bench"});
    write_token(b.data, "bench-token");
    auto before = task_ids();
    b.pool = std::make_unique<asio::thread_pool>(tarvex::app::command_threads());
    std::this_thread::sleep_for(100ms);
    for (const auto& id : task_ids())
        if (!before.contains(id))
            b.pool_tasks.push_back(id);
}

void shutdown(Bench& b)
{
    b.pool->join();
    b.service->https->stop();
    shutdown_machine(b.machine);
}

std::future<Result<json>> call_async(Bench& b, std::string_view name, json args = json::object())
{
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto answer = promise->get_future();
    app::dispatch_command(*b.context, b.pool->get_executor(), name, std::move(args),
        [promise](Result<json> r) { promise->set_value(std::move(r)); });
    return answer;
}

Result<json> call(Bench& b, std::string_view name, json args = json::object())
{
    return call_async(b, name, std::move(args)).get();
}

double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::vector<std::string> lines_of_text(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

double wall_seconds_now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// connect_vpn answer time, and when the interface came up (the ifconfig stand-in's stamp).
json connect_overhead(Bench& b, int rounds)
{
    std::vector<double> total, until_launch, script_until_up, watch, core_cpu, core_cpu_until_launch;
    const json args{{"serverId", "nl-1"}, {"killSwitch", false}};
    // The sudo stand-in runs this just before each root command: the last stamp before
    // the interface came up is the launch of the setup script. Beside each stamp, the
    // command threads' run time so far (ns), one line each.
    {
        std::ofstream hook(state_dir / "root_hook");
        hook << "date +%s.%N >> " << (state_dir / "root.times").string() << "\ncat";
        for (const auto& task : b.pool_tasks)
            hook << " /proc/" << getpid() << "/task/" << task << "/schedstat";
        hook << " >> " << (state_dir / "root.cpu").string() << "\n";
    }
    for (int i = 0; i < rounds; i++) {
        fs::remove(state_dir / "ifconfig.times");
        fs::remove(state_dir / "root.times");
        fs::remove(state_dir / "root.cpu");
        double wall_start = wall_seconds_now();
        double cpu_start = threads_cpu_seconds(b.pool_tasks);
        auto start = clock_type::now();
        auto r = call(b, "connect_vpn", args);
        double took = ms_since(start);
        double wall_end = wall_seconds_now();
        core_cpu.push_back((threads_cpu_seconds(b.pool_tasks) - cpu_start) * 1000.0);
        if (!r) {
            std::cerr << "connect failed: " << r.error() << "\n";
            continue;
        }
        // The interface is up from the daemon's start, so the configuring "ifconfig" may
        // never run: without its stamp the launch is the last root command of the call.
        std::string up_text = read_text(state_dir / "ifconfig.times");
        double up = up_text.empty() ? wall_end : std::stod(up_text);
        double launch = 0;
        std::size_t launch_index = 0;
        const auto stamps = lines_of_text(read_text(state_dir / "root.times"));
        for (std::size_t k = 0; k < stamps.size(); k++)
            if (double t = std::stod(stamps[k]); t < up) {
                launch = t;
                launch_index = k;
            }
        // The command threads' run time at the launch's stamp.
        const auto runs = lines_of_text(read_text(state_dir / "root.cpu"));
        const std::size_t per_stamp = b.pool_tasks.size();
        if (!stamps.empty() && runs.size() == stamps.size() * per_stamp) {
            double ns = 0;
            for (std::size_t k = 0; k < per_stamp; k++)
                ns += std::stod(runs[launch_index * per_stamp + k]);
            core_cpu_until_launch.push_back(ns / 1e6 - cpu_start * 1000.0);
        }
        total.push_back(took - script_sleeps_ms);
        until_launch.push_back((launch - wall_start) * 1000.0);
        if (!up_text.empty()) {
            script_until_up.push_back((up - launch) * 1000.0 - script_sleeps_ms);
            watch.push_back((wall_end - up) * 1000.0);
        }
        wait_for_setup_end(20s);
        (void)call(b, "disconnect_vpn");
    }
    // The sudo stand-in's own start before it runs a root command (its hook's stamp).
    std::vector<double> standin_start;
    for (int i = 0; i < rounds; i++) {
        fs::remove(state_dir / "root.times");
        double wall_start = wall_seconds_now();
        (void)run_process({"sudo", "-n", "true"});
        std::string stamp = read_text(state_dir / "root.times");
        if (!stamp.empty())
            standin_start.push_back((std::stod(stamp) - wall_start) * 1000.0);
    }
    fs::remove(state_dir / "root_hook");
    fs::remove(state_dir / "root.cpu");
    // The service alone: the same connect request as the core's, sent straight.
    std::vector<double> request;
    for (int i = 0; i < rounds; i++) {
        auto start = clock_type::now();
        (void)run_blocking(service::send(b.service->https->endpoint(), service::Method::post, "/connection/connect",
            "bench-token", json{{"server_id", "nl-1"}}));
        request.push_back(ms_since(start));
    }
    // The password-less check ("sudo -n true") is a process run that the core waits for
    // before the launch; here it is the simulation's sudo stand-in (bash, a namespace
    // check, perl for the rules), far slower than the system's sudo. Timed alone, it
    // splits the figure into the core's own time and that wait.
    std::vector<double> check;
    for (int i = 0; i < rounds; i++) {
        auto start = clock_type::now();
        (void)run_process({"sudo", "-n", "true"});
        check.push_back(ms_since(start));
    }
    const double check_ms = percentile(check, 0.5);
    return {{"rounds", total.size()},
        {"passwordless_check_ms_median", check_ms},
        {"sudo_standin_start_before_root_command_ms_median", percentile(standin_start, 0.5)},
        {"connect_request_alone_ms_median", percentile(request, 0.5)},
        {"core_cpu_ms_per_connect_median", percentile(core_cpu, 0.5)},
        {"core_cpu_ms_until_launch_median", percentile(core_cpu_until_launch, 0.5)},
        {"core_cpu_ms_until_launch_runs", core_cpu_until_launch},
        {"core_until_launch_ms_runs", until_launch},
        {"core_until_launch_without_check_ms_median", percentile(until_launch, 0.5) - check_ms},
        {"overhead_ms_median", percentile(total, 0.5)}, {"overhead_ms_min", percentile(total, 0.0)},
        {"overhead_ms_max", percentile(total, 1.0)},
        {"core_until_launch_ms_median", percentile(until_launch, 0.5)},
        {"script_until_interface_up_minus_sleeps_ms_median", percentile(script_until_up, 0.5)},
        {"watch_after_interface_up_ms_median", percentile(watch, 0.5)},
        {"target_ms", 200}};
}

// get_connection_status while 20 connects wait for an interface that never comes.
json status_under_load(Bench& b)
{
    set_setting("boringtun_mode", "die");
    b.context->tunnel.activation_limit = 25s;
    std::vector<std::future<Result<json>>> stuck;
    for (int i = 0; i < 20; i++)
        stuck.push_back(call_async(b, "connect_vpn", json{{"serverId", "nl-1"}}));
    std::this_thread::sleep_for(3s); // all launched and polling
    int pending = 0;
    for (auto& f : stuck)
        pending += f.wait_for(0s) == std::future_status::timeout;
    std::vector<double> answers;
    double slowest_at_s = 0;
    auto window = clock_type::now();
    while (ms_since(window) < 15000.0) {
        auto start = clock_type::now();
        (void)call(b, "get_connection_status");
        answers.push_back(ms_since(start));
        if (answers.back() >= *std::max_element(answers.begin(), answers.end()))
            slowest_at_s = 3.0 + std::chrono::duration<double>(start - window).count();
        std::this_thread::sleep_for(10ms);
    }
    int failed_early = 20 - pending;
    for (auto& f : stuck)
        f.wait();
    set_setting("boringtun_mode", "run");
    b.context->tunnel.activation_limit = 30s;
    return {{"samples", answers.size()}, {"connects_started", 20}, {"connects_in_activation", pending},
        {"connects_answered_before_window", failed_early}, {"median_ms", percentile(answers, 0.5)},
        {"p99_ms", percentile(answers, 0.99)}, {"max_ms", percentile(answers, 1.0)},
        {"slowest_started_s_after_connects", slowest_at_s}};
}

double cpu_seconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u {};
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// The page's connected polling for window_s seconds: stats at 0, 2, 4 …, health at 0, 5, 10 ….
json polling_cpu(Bench& b, int window_s)
{
    auto r = call(b, "connect_vpn", json{{"serverId", "nl-1"}});
    if (!r)
        return {{"error", r.error()}};
    wait_for_setup_end(20s);
    int stats = 0, health = 0;
    double before = cpu_seconds();
    auto start = clock_type::now();
    for (int tick = 0; tick < window_s; tick++) {
        if (tick % 2 == 0) {
            (void)call(b, "get_connection_stats");
            stats++;
        }
        if (tick % 5 == 0) {
            (void)call(b, "check_connection_health");
            health++;
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(tick + 1));
    }
    double used = cpu_seconds() - before;

    // The health probe both ways, side by side: the interface's flags through a system
    // call here, and the system's own ifconfig (not the simulation's bash stand-in, which
    // costs far more than the macOS tool would).
    constexpr int runs = 10;
    double h0 = cpu_seconds();
    for (int i = 0; i < runs; i++)
        (void)vpn::macos::interface_up_by_system_call();
    double h1 = cpu_seconds();
    for (int i = 0; i < runs; i++)
        (void)run_process({"/usr/sbin/ifconfig", "utun99"});
    double h2 = cpu_seconds();

    // The counter probe both ways, side by side: the daemon's socket read here, and perl.
    double c0 = cpu_seconds();
    for (int i = 0; i < runs; i++)
        (void)run_blocking(vpn::macos::get_wg_transfer());
    double c1 = cpu_seconds();
    for (int i = 0; i < runs; i++)
        (void)vpn::macos::get_wg_transfer_by_process();
    double c2 = cpu_seconds();
    (void)call(b, "disconnect_vpn");
    return {{"window_s", window_s}, {"stats_calls", stats}, {"health_calls", health}, {"cpu_ms_in_window", used * 1000.0},
        {"cpu_ms_per_minute", used * 1000.0 * 60.0 / window_s},
        {"cpu_ms_per_call", used * 1000.0 / (stats + health)},
        {"health_cpu_ms_per_call_system_call", (h1 - h0) * 1000.0 / runs},
        {"health_cpu_ms_per_call_ifconfig", (h2 - h1) * 1000.0 / runs},
        {"counters_cpu_ms_per_call_socket", (c1 - c0) * 1000.0 / runs},
        {"counters_cpu_ms_per_call_perl", (c2 - c1) * 1000.0 / runs}};
}

int run_bench()
{
    Bench b;
    boot(b);
    json results;
    results["load_average_at_start"] = read_text("/proc/loadavg");
    results["connect_overhead"] = connect_overhead(b, 5);
    results["status_while_20_connects_stuck"] = status_under_load(b);
    results["polling_cpu"] = polling_cpu(b, 30);
    shutdown(b);

    std::string text = results.dump(2) + "\n";
    std::cout << text;
    // Written through the directory opened before the isolation: its private tmpfs over
    // /tmp would hide a checkout that lives there.
    int out = openat(artifacts_dir, "tunnel_bench.json", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::cerr << "tunnel_bench: cannot write tunnel_bench.json into " << TARVEX_ARTIFACTS_DIR << "\n";
        return 1;
    }
    close(out);
    bool measured = results["connect_overhead"]["rounds"].get<int>() > 0 && !results["polling_cpu"].contains("error");
    if (!measured)
        std::cerr << "tunnel_bench: FAILED TO MEASURE (no connect round or no polling figure)\n";
    return measured ? 0 : 1;
}

} // namespace

int main()
{
    std::error_code ec;
    fs::create_directories(TARVEX_ARTIFACTS_DIR, ec);
    artifacts_dir = open(TARVEX_ARTIFACTS_DIR, O_DIRECTORY | O_CLOEXEC);
    if (artifacts_dir < 0) {
        std::cerr << "tunnel_bench: cannot open " << TARVEX_ARTIFACTS_DIR << "\n";
        return 1;
    }
    return run_isolated(run_bench);
}
