// 200 concurrent ping_server calls to host names whose resolver answers only after 5 s,
// and, at the same moment, probes of an IP literal. The name probes should all answer
// "unreachable" at the 3 s deadline; the literal probes should not wait for them.
//
// Runs as root in a mount and network namespace of its own: /etc/resolv.conf there
// names a slow resolver on that namespace's 127.0.0.1, and the machine's resolver
// configuration is never touched. Prints the figures and writes them to artifacts/.
#include "app/commands/dispatcher.hpp"
#include "tests/support/tcp_peers.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvex;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The 5 s resolver delay is longer than the 3 s deadline that main checks (last name answer under
// 3.1 s), so every name probe must be ended by that deadline and not by the resolver.
constexpr int name_probes = 200;
constexpr int literal_probes = 20;
constexpr int threads = 4;
constexpr auto resolver_delay = std::chrono::seconds(5);

// True only when std::system reports a zero status; a shell that cannot start or a command that
// exits nonzero counts as failure.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A private mount and network namespace whose resolver configuration names 127.0.0.1.
bool enter_private_namespaces(const fs::path& scratch)
{
    // The new namespaces come first, so the mounts and the ip commands below, which run in child
    // shells that inherit them, change only this process's view.
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return false;
    // Making / recursively private keeps the bind mounts below from propagating back to the
    // machine's mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    fs::create_directories(scratch);
    // With one attempt and a 5 s timeout, the stub resolver sends each name a single query and
    // waits out the slow reply.
    std::ofstream(scratch / "resolv.conf") << "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n";
    // Host names are looked up in the hosts file, then in DNS, so the invented names reach the
    // slow resolver.
    std::ofstream(scratch / "nsswitch.conf") << "hosts: files dns\n";
    for (const char* name : {"resolv.conf", "nsswitch.conf"}) {
        const std::string target = std::string("/etc/") + name;
        // Each bind mount lays a scratch file over the real one in /etc for this namespace only;
        // any failure makes main skip the benchmark.
        if (::mount((scratch / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    // Loopback up, plus one address that is not loopback so that look-ups are made at all
    // (getaddrinfo skips them on a machine with no configured address).
    return run("ip link set lo up && ip addr add 198.18.0.1/32 dev lo");
}

// A DNS server on 127.0.0.1:53 that answers every query with "no such name" after 5 s.
class SlowResolver {
public:
    SlowResolver()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(53);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding port 53 needs root, which main checks before building the resolver.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            throw std::runtime_error("cannot bind 127.0.0.1:53");
        // The thread starts only after the socket is bound, because serve reads fd_ at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowResolver()
    {
        // serve sees stop_ within one 20 ms poll; replies not yet due are dropped.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int queries() const { return queries_; }

private:
    struct Pending {
        Clock::time_point due;
        sockaddr_in from;
        std::string reply;
    };

    // Single thread: collects queries and sends each reply once its due time has passed, so every
    // answer arrives about resolver_delay after its query.
    void serve()
    {
        std::vector<Pending> pending;
        char buf[1500];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout lets due replies go out and stop_ be seen even when no query
            // arrives.
            if (::poll(&p, 1, 20) == 1) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                // Twelve bytes is a DNS header; shorter datagrams are neither answered nor
                // counted.
                if (n >= 12) {
                    queries_++;
                    std::string reply(buf, static_cast<std::size_t>(n));
                    // The reply is the query itself with only the flag bytes changed, so its ID
                    // and question still match what the client sent.
                    reply[2] = static_cast<char>(reply[2] | 0x80);  // a response
                    reply[3] = static_cast<char>(0x80 | 3);          // recursion available, NXDOMAIN
                    pending.push_back({Clock::now() + resolver_delay, from, std::move(reply)});
                }
            }
            const auto now = Clock::now();
            // Replies whose time has come are sent and erased; the rest wait for a later pass.
            std::erase_if(pending, [&](const Pending& q) {
                if (q.due > now)
                    return false;
                ::sendto(fd_, q.reply.data(), q.reply.size(), 0, reinterpret_cast<const sockaddr*>(&q.from), sizeof q.from);
                return true;
            });
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

// Filled from callbacks on the pool's threads; m guards all four fields.
struct Answers {
    std::mutex m;
    std::vector<double> name_seconds;
    std::vector<double> literal_ms;
    int name_unreachable = 0;
    int literal_ok = 0;
};

// Nearest rank by truncation: the index is p*(n-1) rounded down, e.g. 20 values at p 0.5 give 9.5,
// so index 9, the tenth smallest; p 0 is the minimum, p 1 the maximum, and no values give 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path out_dir = argc > 1 ? argv[1] : TARVEX_ARTIFACTS_DIR;
    if (::geteuid() != 0) {
        std::cout << "SKIPPED: name_probe_bench needs root for its own mount and network namespace\n";
        return 0;
    }
    // The process id in the name keeps two concurrent runs from sharing scratch files.
    const fs::path scratch = fs::temp_directory_path() / ("tarvexvpn-name-bench-" + std::to_string(::getpid()));
    // A setup failure is reported as skipped with status 0, not as a failed benchmark.
    if (!enter_private_namespaces(scratch)) {
        std::cout << "SKIPPED: name_probe_bench could not set up its namespaces\n";
        return 0;
    }

    SlowResolver resolver;
    test::TcpPeer listening(test::PeerKind::accepting, "127.0.0.1", 443);
    asio::thread_pool pool(threads);
    AppData data;
    app::CommandContext ctx{data, {"https://127.0.0.1:1", ""}, {}, "0.1.16"};

    Answers answers;
    // Counts all 220 callbacks down; only the one that reaches zero fulfils the promise, so
    // set_value runs once.
    std::atomic<int> left{name_probes + literal_probes};
    std::promise<void> all_done;
    auto one_done = [&] {
        if (--left == 0)
            all_done.set_value();
    };
    // Name answer times are measured from this shared start, so any time a probe waits in the
    // pool's queue counts too.
    const auto start = Clock::now();
    for (int i = 0; i < name_probes; i++)
        app::dispatch_command(ctx, pool.get_executor(), "ping_server", {{"ip", "slow-" + std::to_string(i) + ".tarvex.test"}},
            [&](Result<nlohmann::json> r) {
                {
                    std::lock_guard lock(answers.m);
                    answers.name_seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                    // Only a failure whose error is exactly "unreachable" counts; a success or
                    // another error does not.
                    if (!r && r.error() == "unreachable")
                        answers.name_unreachable++;
                }
                one_done();
            });
    // The literal probes go out while every name probe is waiting on the resolver.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < literal_probes; i++) {
        const auto sent = Clock::now();
        app::dispatch_command(ctx, pool.get_executor(), "ping_server", {{"ip", "127.0.0.1"}},
            [&, sent](Result<nlohmann::json> r) {
                {
                    std::lock_guard lock(answers.m);
                    answers.literal_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    if (r)
                        answers.literal_ok++;
                }
                one_done();
            });
    }
    all_done.get_future().wait();
    // Joining after the last callback waits for any work still queued on the pool before the
    // figures are read.
    pool.join();

    const double slowest_name = percentile(answers.name_seconds, 1.0);
    const double fastest_name = percentile(answers.name_seconds, 0.0);
    const double literal_max = percentile(answers.literal_ms, 1.0);
    const double literal_median = percentile(answers.literal_ms, 0.5);
    std::cout << name_probes << " name probes (resolver answers after 5 s), " << threads << " command threads: "
              << answers.name_unreachable << " unreachable, first answer " << fastest_name << " s, last " << slowest_name
              << " s; the resolver saw " << resolver.queries() << " queries\n"
              << literal_probes << " IP-literal probes sent meanwhile: " << answers.literal_ok << " answered, median "
              << literal_median << " ms, slowest " << literal_max << " ms\n";

    fs::create_directories(out_dir);
    std::ofstream(out_dir / "name_probe_bench.json")
        << nlohmann::json{{"name_probes", name_probes}, {"threads", threads},
               {"name_unreachable", answers.name_unreachable}, {"name_first_answer_s", fastest_name},
               {"name_last_answer_s", slowest_name}, {"resolver_queries", resolver.queries()},
               {"literal_probes", literal_probes}, {"literal_answered", answers.literal_ok},
               {"literal_median_ms", literal_median}, {"literal_max_ms", literal_max}}
               .dump(2)
        << "\n";
    fs::remove_all(scratch);
    // Passing needs all 200 names unreachable, the last within 3.1 s (the 3 s deadline plus 0.1
    // s), and all 20 literals answered; literal latency is printed and stored but not checked.
    const bool ok = answers.name_unreachable == name_probes && slowest_name < 3.1 && answers.literal_ok == literal_probes;
    return ok ? 0 : 1;
}
