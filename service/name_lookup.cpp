/*
 * Resolves a host and port to TCP endpoints without blocking the calling coroutine. An IP literal
 * is answered directly. Any other name goes through getaddrinfo on a thread pool that is never
 * freed, and the answer comes back over a one-slot channel shared by the pool task and the waiting
 * coroutine. The coroutine closes the channel once it stops waiting: a look-up still queued then
 * skips itself, and a late answer is dropped.
 */
#include "service/name_lookup.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>

namespace tarvex::service {

namespace {

using asio::ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;
// One answer, handed from a look-up thread to the waiting probe.
using AnswerChannel = asio::experimental::concurrent_channel<void(std::error_code, Endpoints)>;

asio::thread_pool& lookup_pool()
{
    // Never destroyed: a look-up may still be running when the process ends.
    static auto* pool = new asio::thread_pool(lookup_threads);
    return *pool;
}

Endpoints lookup(const std::string& host, const std::string& port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV makes getaddrinfo accept the port only as a number instead of looking up a
    // service name. AI_ADDRCONFIG leaves out address families this machine has no address for.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0)
        return {};
    Endpoints found;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        // Only IPv4 and IPv6 entries that fit an endpoint are copied; resize then records the
        // copied length.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        tcp::endpoint ep;
        std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
        ep.resize(a->ai_addrlen);
        found.push_back(ep);
    }
    ::freeaddrinfo(list);
    return found;
}

} // namespace

asio::awaitable<Endpoints> resolve_host(std::string host, std::string port)
{
    std::error_code not_literal;
    auto literal = asio::ip::make_address(host, not_literal);
    if (!not_literal)
        co_return Endpoints{tcp::endpoint(literal, static_cast<unsigned short>(std::stoul(port)))};

    // Capacity 1 lets the pool thread's try_send succeed without a receiver waiting. The
    // shared_ptr keeps the channel alive for whichever side finishes last.
    auto answer = std::make_shared<AnswerChannel>(co_await asio::this_coro::executor, 1);
    asio::post(lookup_pool(), [answer, host = std::move(host), port = std::move(port)] {
        if (answer->is_open()) // closed: the probe gave up before this look-up's turn
            answer->try_send(std::error_code{}, lookup(host, port));
    });
    auto [error, found] = co_await answer->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    // The channel is closed after any receive, including a cancelled one, so a look-up still
    // queued sees it closed and skips its work.
    answer->close();
    if (error)
        co_return Endpoints{};
    co_return std::move(found);
}

} // namespace tarvex::service
