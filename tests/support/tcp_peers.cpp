/*
 * Builds IPv4 TCP listeners that behave as a chosen kind of remote end. A dropping peer fills its
 * own backlog with self-connections that are never accepted, and it starts no thread. Every other
 * kind runs accept_until_woken on a thread: accepting closes each connection at once, any other
 * kind keeps it open in held_. The destructor wakes and joins that thread if there is one, then
 * closes the held sockets, the pipe and the listener.
 */
#include "tests/support/tcp_peers.hpp"

#include "tests/support/accept_loop.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvex::test {

namespace {

sockaddr_in socket_address(const std::string& address, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    return sa;
}

// Starts a non-blocking connect and reports whether it completed within wait_ms.
bool connects_within(int fd, const sockaddr_in& to, int wait_ms)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, wait_ms) != 1)
        return false;
    // The pending error read through SO_ERROR tells a completed handshake from a refused or failed
    // one. Because of O_NONBLOCK, wait_ms bounds how long this takes.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0;
}

} // namespace

TcpPeer::TcpPeer(PeerKind kind, const std::string& address, int port)
    : kind_(kind)
{
    const auto sa = socket_address(address, port);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        std::string why = std::strerror(errno);
        ::close(listen_fd_);
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port) + ": " + why);
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &len);
    // The port is read back so that a requested port of 0 reports the kernel's choice.
    port_ = ntohs(bound.sin_port);

    if (kind_ == PeerKind::dropping) {
        // Backlog 0 holds one finished handshake; once it is queued and never accepted,
        // the kernel drops every further SYN without an answer.
        ::listen(listen_fd_, 0);
        // Uses port_, not port, so the self-connections reach the bound port even when 0 was
        // requested. At most 8 attempts are made, stopping at the first that does not complete
        // within 200 ms, which is when SYNs go unanswered.
        const auto self = socket_address(address, port_);
        for (int i = 0; i < 8; i++) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            bool queued = connects_within(fd, self, 200);
            if (!queued) {
                ::close(fd);
                break;
            }
            held_.push_back(fd);
        }
        // Returns before the pipe and thread exist; the destructor handles this case through
        // joinable and the fd >= 0 check.
        return;
    }
    ::listen(listen_fd_, 128);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create a pipe");
    thread_ = std::thread([this] { serve(); });
}

TcpPeer::~TcpPeer()
{
    if (thread_.joinable()) {
        char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : held_)
        ::close(fd);
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
    ::close(listen_fd_);
}

void TcpPeer::serve()
{
    // held_ is filled from this thread without a lock, and the destructor reads it only after the
    // join.
    accept_until_woken(listen_fd_, wake_[0], [this](int fd) {
        if (kind_ == PeerKind::accepting)
            ::close(fd);
        else
            held_.push_back(fd);
    });
}

} // namespace tarvex::test
