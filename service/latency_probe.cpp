// ping_server: how long a TCP connection to port 443 of a server takes to open.
#include "common/async.hpp"
#include "service/commands.hpp"
#include "service/name_lookup.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>

namespace tarvex::service {

namespace {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

constexpr auto deadline = std::chrono::seconds(3);
constexpr auto as_result = asio::experimental::as_tuple(asio::use_awaitable);

// "[::1]" is taken as "::1"; any other text goes to the resolver unchanged.
std::string host_of(const std::string& ip)
{
    if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']')
        return ip.substr(1, ip.size() - 2);
    return ip;
}

// Resolves the target and tries each address until one connects; closes it at once.
asio::awaitable<bool> open_connection(std::string host)
{
    auto addresses = co_await resolve_host(std::move(host), "443");
    if (addresses.empty())
        co_return false;
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [connect_error, peer] = co_await asio::async_connect(socket, addresses, as_result);
    (void)peer;
    co_return !connect_error;
}

asio::awaitable<void> wait_out(std::chrono::steady_clock::duration d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(as_result);
}

} // namespace

asio::awaitable<Result<json>> ping_server(std::string ip)
{
    const auto start = std::chrono::steady_clock::now();
    // The empty text names no host; the resolver would take it as the local machine.
    if (ip.empty())
        co_return fail("unreachable");
    // Whichever finishes first cancels the other; nothing blocks a worker meanwhile.
    auto outcome = co_await on_own_strand(open_connection(host_of(ip)) || wait_out(deadline));
    if (outcome.index() != 0 || !std::get<0>(outcome))
        co_return fail("unreachable");
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    co_return json(static_cast<std::uint32_t>(elapsed.count()));
}

} // namespace tarvex::service
