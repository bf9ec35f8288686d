#pragma once
// Host names for the latency probe, looked up many at once without holding a command
// worker.
//
// getaddrinfo blocks, so it runs on a small pool of its own threads (at most
// lookup_threads look-ups at a time). The caller only waits, and that wait can be
// cancelled, so the probe's deadline covers the look-up too: when the deadline wins,
// the probe answers at once and the look-up's late answer is dropped. A look-up whose
// caller has already given up before its turn is skipped.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace tarvex::service {

inline constexpr std::size_t lookup_threads = 8;

// The addresses of host for a TCP connection to port (a decimal number); empty when the
// name does not resolve or the wait was cancelled. An IP literal is returned as it is,
// without a look-up.
asio::awaitable<std::vector<asio::ip::tcp::endpoint>> resolve_host(std::string host, std::string port);

} // namespace tarvex::service
