// ping_server through the dispatcher against loopback peers on port 443. Each test has
// its own 127.77.0.x address so that suites running at the same time never collide.
#include "service/name_lookup.hpp"
#include "tests/integration/harness.hpp"
#include "tests/support/tcp_peers.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>

using namespace tarvex;
using namespace tarvex::test;
using Clock = std::chrono::steady_clock;

namespace {

const service::Endpoint no_service{"https://127.0.0.1:1", ""};

} // namespace

TEST(PingServer, ListeningPortAnswersWholeMilliseconds)
{
    TcpPeer peer(PeerKind::accepting, "127.77.0.1", 443);
    Harness h(no_service);
    for (int i = 0; i < 3; i++) {
        auto r = h.call("ping_server", {{"ip", "127.77.0.1"}});
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->is_number_unsigned()) << r->dump();
        EXPECT_LT(r->get<std::uint32_t>(), 1000u); // loopback: usually 0
    }
}

TEST(PingServer, ClosedPortIsUnreachableAtOnce)
{
    Harness h(no_service);
    const auto start = Clock::now();
    EXPECT_EQ(error_of(h.call("ping_server", {{"ip", "127.77.0.2"}})), "unreachable");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(PingServer, EmptyIpIsUnreachable)
{
    // ":443" names no host; it must not reach the local machine's own port 443.
    std::optional<TcpPeer> local;
    try {
        local.emplace(PeerKind::accepting, "127.0.0.1", 443);
    } catch (const std::runtime_error&) {
        // Something else listens there already, which serves as well.
    }
    Harness h(no_service);
    EXPECT_EQ(error_of(h.call("ping_server", {{"ip", ""}})), "unreachable");
}

TEST(PingServer, SilentPeerIsUnreachableAfterTheDeadline)
{
    TcpPeer peer(PeerKind::dropping, "127.77.0.4", 443);
    Harness h(no_service);
    const auto start = Clock::now();
    EXPECT_EQ(error_of(h.call("ping_server", {{"ip", "127.77.0.4"}})), "unreachable");
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2990));
    EXPECT_LT(waited, std::chrono::milliseconds(4500));
}

TEST(PingServer, WaitingProbesHoldNoWorker)
{
    TcpPeer peer(PeerKind::dropping, "127.77.0.5", 443);
    Harness h(no_service);
    // Fill the pool's four threads several times over with waiting probes.
    std::atomic<int> unreachable{0};
    std::atomic<int> answered{0};
    for (int i = 0; i < 16; i++)
        ASSERT_TRUE(app::dispatch_command(h.ctx, h.pool.get_executor(), "ping_server", {{"ip", "127.77.0.5"}},
            [&](Result<json> r) {
                if (!r && r.error() == "unreachable")
                    unreachable++;
                answered++;
            }));
    // A probe of a closed port still answers at once, not after the waiting ones.
    const auto start = Clock::now();
    EXPECT_EQ(error_of(h.call("ping_server", {{"ip", "127.77.0.6"}})), "unreachable");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(answered.load(), 0);
    h.pool.join();
    EXPECT_EQ(unreachable.load(), 16);
}

TEST(PingServer, NamesAreLookedUpAndLiteralsAreNot)
{
    // One context that is never destroyed, as the application's lives as long as the
    // process: the look-up thread's hand-over may still be leaving it when run() returns.
    static auto* io = new asio::io_context;
    auto resolve = [](std::string host) {
        io->restart();
        auto found = asio::co_spawn(*io, service::resolve_host(std::move(host), "443"), asio::use_future);
        io->run();
        return found.get();
    };
    using asio::ip::tcp;
    const auto ip = [](const char* a) { return tcp::endpoint(asio::ip::make_address(a), 443); };
    // /etc/hosts names localhost: a look-up that never leaves the machine.
    auto local = resolve("localhost");
    EXPECT_TRUE(std::ranges::find(local, ip("127.0.0.1")) != local.end() || std::ranges::find(local, ip("::1")) != local.end());
    EXPECT_EQ(resolve("127.77.0.7"), std::vector<tcp::endpoint>{ip("127.77.0.7")});
    EXPECT_EQ(resolve("::1"), std::vector<tcp::endpoint>{ip("::1")});
}
