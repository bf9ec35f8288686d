/*
 * Runs a loopback HTTP proxy whose answer to every request is fixed at construction. The
 * constructor binds a kernel-chosen port and starts serve, whose accept loop hands each connection
 * to handle on a thread of its own. handle reads the request head, records its first line under
 * m_, and then refuses, hangs up or relays according to answer_. The destructor writes one byte to
 * the wake pipe, which ends the accept loop and every read_head and relay wait, because the pipe
 * is never drained and stays readable.
 */
#include "tests/support/connect_proxy.hpp"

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

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE. Partial sends loop on the rest, and a zero-byte send counts as failure.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to the end of the request head; empty when the peer or the proxy stopped first.
std::string read_head(int fd, int wake)
{
    std::string head;
    char buf[1024];
    // Stops at the blank line that ends the head, or after 16384 bytes; in the second case the
    // head is returned without that blank line.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
            return {};
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return {};
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

std::string refusal(int status, const char* reason, const char* extra_header)
{
    // A JSON body of the proxy's own: a client that takes it for the service's reply shows
    // that here.
    const std::string body = R"({"error":"proxy says no"})";
    // extra_header must carry its own CRLF. The body is 25 bytes, so every reply ends with
    // "Content-Length: 25", "Connection: close", a blank line and the JSON.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra_header
        + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// "127.0.0.1:4443" to a connected socket, or -1. Only IPv4 loopback targets are served.
int connect_target(const std::string& authority)
{
    auto colon = authority.rfind(':');
    if (colon == std::string::npos)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1))));
    if (::inet_pton(AF_INET, authority.substr(0, colon).c_str(), &sa.sin_addr) != 1)
        return -1;
    if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until either side closes or the proxy stops.
void relay(int a, int b, int wake)
{
    char buf[16384];
    for (;;) {
        pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[2].revents != 0)
            return;
        // Both sides may be ready in one poll. Each is read into the shared buffer and fully
        // written to the other before the next side is checked. End of stream, a read error or a
        // failed write ends the relay.
        for (int i = 0; i < 2; i++) {
            if (fds[i].revents == 0)
                continue;
            ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !send_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n))))
                return;
        }
    }
}

} // namespace

ConnectProxy::ConnectProxy(ProxyAnswer answer)
    : answer_(answer)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_fd_, 64) != 0
        || ::pipe2(wake_, O_CLOEXEC) != 0) {
        std::string why = std::strerror(errno);
        ::close(listen_fd_);
        throw std::runtime_error("cannot start the test proxy: " + why);
    }
    // The port was left at zero so the kernel chose one. getsockname reads it back before the
    // thread starts, so url() is valid once the constructor returns.
    socklen_t len = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy()
{
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    // The accept thread is joined first because it appends to connections_ without the lock; the
    // vector is walked only after it has stopped.
    thread_.join();
    for (auto& t : connections_)
        t.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listen_fd_);
}

std::vector<std::string> ConnectProxy::requests() const
{
    std::lock_guard lock(m_);
    return requests_;
}

void ConnectProxy::serve()
{
    // Each connection is handled on a thread of its own, joined at destruction.
    accept_until_woken(listen_fd_, wake_[0], [this](int fd) { connections_.emplace_back([this, fd] { handle(fd); }); });
}

void ConnectProxy::handle(int client)
{
    const std::string head = read_head(client, wake_[0]);
    // When the head read ends early the line is empty, and that empty line is still recorded.
    const std::string line = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(m_);
        requests_.push_back(line);
    }
    switch (answer_) {
    case ProxyAnswer::forbidden:
        send_all(client, refusal(403, "Forbidden", ""));
        break;
    case ProxyAnswer::auth_required:
        send_all(client, refusal(407, "Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"test\"\r\n"));
        break;
    case ProxyAnswer::hang_up:
        break;
    case ProxyAnswer::tunnel: {
        // "CONNECT host:port HTTP/1.1"
        auto first = line.find(' ');
        auto second = line.find(' ', first + 1);
        int target = line.starts_with("CONNECT ") && second != std::string::npos
            ? connect_target(line.substr(first + 1, second - first - 1))
            : -1;
        if (target < 0) {
            send_all(client, refusal(502, "Bad Gateway", ""));
            break;
        }
        // The target is closed whether or not the relay ran.
        if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n"))
            relay(client, target, wake_[0]);
        ::close(target);
        break;
    }
    }
    ::close(client);
}

} // namespace tarvex::test
