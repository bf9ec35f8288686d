#pragma once
// Coroutine helpers on the command executor.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>

namespace tarvex {

// Suspends the calling command without holding a worker thread.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs a coroutine to its end on a private loop of the calling thread: for start-up, the
// root helper's own program and tests, which have no executor of their own.
template <typename T>
T run_blocking(asio::awaitable<T> task)
{
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return done.get();
}

// Runs a group of awaitables joined with && or || on a strand of the calling executor. The
// group registers its cancellation handler only after it has started its operations (Asio
// 1.22), so on the pool an operation that ends on another worker at once races with that
// registration and may even resume the caller meanwhile. On a strand the group's pieces
// never run at the same time; they still wait without holding a worker.
template <typename T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> group)
{
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, std::move(group), asio::use_awaitable);
}

} // namespace tarvex
