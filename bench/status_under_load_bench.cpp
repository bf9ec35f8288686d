// get_connection_status round trips while 20 connect_vpn calls hang in activation and
// 50 HTTP calls hang on a loopback listener that never answers, all on a command pool of
// the application's own size (command_threads). Prints median, p99 and slowest answer and
// the process's thread count during the run; writes artifacts/status_under_load_bench.json.
//
// The connects get their configuration from the HTTPS test service and then wait on a
// stand-in "ifconfig" that blocks until the end of the run; PATH holds only stand-ins,
// so nothing on the machine is touched.
#include "app/commands/dispatcher.hpp"
#include "tests/support/https_test_service.hpp"
#include "tests/support/tcp_peers.hpp"
#include "tests/unit/vpn_fake_tools.hpp"

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvex;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int stuck_connects = 20;
constexpr int stuck_requests = 50;
constexpr int status_samples = 2000;
constexpr auto sampling_limit = std::chrono::seconds(20);

const std::string wg_config =
    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.8.0.2/32\nDNS = 10.8.0.1\n\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0\nEndpoint = 198.18.0.2:51820\n";

int thread_count()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    return 0;
}

int lines_in(const fs::path& p)
{
    std::ifstream in(p);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

double at(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path out_dir = argc > 1 ? argv[1] : TARVEX_ARTIFACTS_DIR;
    test::HttpsTestService svc([](httplib::Server& s) {
        s.Post("/api/v1/connection/connect", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(json{{"config_string", wg_config}}.dump(), "application/json");
        });
    });
    test::TcpPeer silent(test::PeerKind::silent, "127.77.9.1");
    FakeTools fakes; // after the service: its CA is made with the real openssl
    const std::string dir = fakes.dir();
    ::mkfifo((dir + "/hold").c_str(), 0600);
    fakes.add("sudo", "exit 0");
    // Each interface probe notes itself, then waits on the FIFO until the run ends.
    fakes.add("ifconfig", "echo >> '" + dir + "/waiting'\nread line <> '" + dir + "/hold'\nexit 1");

    const int threads_before = thread_count();
    asio::thread_pool pool(app::command_threads());
    AppData data;
    write_token(data, "tok");
    vpn::TunnelOptions tunnel;
    fakes.add("boringtun", "exit 0"); // must exist; never run, as sudo is a stand-in
    tunnel.daemon_path = dir + "/boringtun";
    tunnel.daemon_sha256 = file_sha256(tunnel.daemon_path);
    app::CommandContext ctx{data, svc.endpoint(), tunnel, "0.1.16"};
    auto ignore = [](Result<json>) {};

    // One connect at a time, each until it waits in activation: they share the fixed
    // configuration and launch file names.
    for (int i = 0; i < stuck_connects; i++) {
        app::dispatch_command(ctx, pool.get_executor(), "connect_vpn", {{"serverId", "s1"}}, ignore);
        for (int tries = 0; lines_in(dir + "/waiting") <= i && tries < 1000; tries++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int connects_waiting = lines_in(dir + "/waiting");
    app::CommandContext hung{data, {"https://127.77.9.1:" + std::to_string(silent.port()), svc.ca_file()}, {}, "0.1.16"};
    for (int i = 0; i < stuck_requests; i++)
        app::dispatch_command(hung, pool.get_executor(), "get_servers", json::object(), ignore);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let every request reach its wait

    std::vector<double> round_trips_ms;
    int unanswered = 0;
    int threads_during = 0;
    const auto sampling_start = Clock::now();
    for (int i = 0; i < status_samples && Clock::now() - sampling_start < sampling_limit; i++) {
        auto promise = std::make_shared<std::promise<void>>();
        auto answered = promise->get_future();
        const auto sent = Clock::now();
        app::dispatch_command(ctx, pool.get_executor(), "get_connection_status", json::object(),
            [promise](Result<json>) { promise->set_value(); });
        if (answered.wait_until(sampling_start + sampling_limit) != std::future_status::ready) {
            unanswered++;
            break;
        }
        round_trips_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (i == 0)
            threads_during = thread_count();
    }

    const double median = at(round_trips_ms, 0.5), p99 = at(round_trips_ms, 0.99), slowest = at(round_trips_ms, 1.0);
    std::cout << "get_connection_status with " << connects_waiting << " connects held in activation and "
              << stuck_requests << " requests hung on a silent listener, " << app::command_threads()
              << " command threads: " << round_trips_ms.size() << " answers, median " << median << " ms, p99 " << p99
              << " ms, slowest " << slowest << " ms" << (unanswered ? ", last one unanswered after 20 s" : "")
              << "; process threads " << threads_during << " (" << threads_before << " before the command pool)\n";
    fs::create_directories(out_dir);
    std::ofstream(out_dir / "status_under_load_bench.json")
        << json{{"connects_waiting", connects_waiting}, {"requests_hung", stuck_requests},
               {"command_threads", app::command_threads()}, {"answers", round_trips_ms.size()},
               {"unanswered", unanswered}, {"median_ms", median}, {"p99_ms", p99}, {"slowest_ms", slowest},
               {"process_threads", threads_during}, {"threads_before_pool", threads_before}}
               .dump(2)
        << "\n";

    // Let the stand-ins go, then leave without waiting for the stuck commands.
    int hold = ::open((dir + "/hold").c_str(), O_RDWR | O_CLOEXEC);
    const std::string lines(4 * stuck_connects, '\n');
    (void)!::write(hold, lines.data(), lines.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::remove("/tmp/tarvexvpn-wg0.conf", ignored);
    std::cout.flush();
    std::_Exit(0);
}
