// Wall time of 200 concurrent ping_server calls to a peer that silently drops SYNs, on
// a pool of 4 threads. Waiting probes hold no thread, so this should take about one
// 3 s deadline, not 200 / 4 x 3 s. Prints the figure and writes it to artifacts/.
#include "app/commands/dispatcher.hpp"
#include "tests/support/tcp_peers.hpp"

#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>

using namespace tarvex;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    constexpr int probes = 200;
    constexpr int threads = 4;
    const std::filesystem::path out_dir = argc > 1 ? argv[1] : TARVEX_ARTIFACTS_DIR;

    test::TcpPeer silent(test::PeerKind::dropping, "127.77.1.1", 443);
    asio::thread_pool pool(threads);
    AppData data;
    app::CommandContext ctx{data, {"https://127.0.0.1:1", ""}, {}, "0.1.16"};

    std::atomic<int> left{probes};
    std::atomic<int> unreachable{0};
    std::promise<void> all_done;
    const auto start = Clock::now();
    for (int i = 0; i < probes; i++)
        app::dispatch_command(ctx, pool.get_executor(), "ping_server", {{"ip", "127.77.1.1"}},
            [&](Result<nlohmann::json> r) {
                if (!r && r.error() == "unreachable")
                    unreachable++;
                if (--left == 0)
                    all_done.set_value();
            });
    all_done.get_future().wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pool.join();

    const double serial = probes / static_cast<double>(threads) * 3.0;
    std::cout << probes << " concurrent ping_server calls to a silent peer on " << threads << " threads: "
              << seconds << " s (" << unreachable.load() << " unreachable; one deadline is 3 s, a worker per wait would take "
              << serial << " s)\n";

    std::filesystem::create_directories(out_dir);
    std::ofstream(out_dir / "ping_bench.json")
        << nlohmann::json{{"probes", probes}, {"threads", threads}, {"seconds", seconds},
               {"unreachable", unreachable.load()}, {"deadline_seconds", 3}}.dump(2)
        << "\n";
    return unreachable.load() == probes ? 0 : 1;
}
