#include "vpn/macos/probes.hpp"

#include "common/process.hpp"
#include "vpn/macos/paths.hpp"
#include "vpn/macos/probe_output.hpp"
#include "vpn/macos/root_command.hpp"

#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <regex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvex::vpn::macos {

namespace {

constexpr char daemon_socket[] = "/var/run/wireguard/utun99.sock";

// A daemon that hangs up early must not end us with SIGPIPE (macOS: SO_NOSIGPIPE instead).
#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL;
#else
constexpr int send_flags = 0;
#endif

// The first decimal number after `key`, as text; "0" when there is none.
std::string first_number_after(const std::string& reply, const std::regex& key)
{
    std::smatch m;
    return std::regex_search(reply, m, key) ? m[1].str() : "0";
}

} // namespace

asio::awaitable<bool> check_tunnel_alive()
{
    std::vector<std::string> argv{"ifconfig", interface_name};
    auto run = co_await run_process_async(std::move(argv));
    if (!run || !exited_ok(*run))
        co_return false;
    co_return interface_listed_up(run->out);
}

bool interface_up_by_system_call()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, interface_name, IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
    close(fd);
    return up;
}

// The daemon's socket is read in this process first, as the user, the way the perl program
// below reads it: polled every 2 s while connected, that saves starting perl each time.
// When it gives nothing (on macOS the socket is root's), the installed counters helper
// answers through "sudo -n".
asio::awaitable<std::optional<WgTransfer>> get_wg_transfer(std::string helper_dir)
{
    if (auto counters = read_daemon_counters(daemon_socket))
        co_return counters;
    std::vector<std::string> argv{"sudo", "-n", helper_paths(helper_dir).stats};
    auto helped = co_await run_process_async(std::move(argv));
    if (!helped || !exited_ok(*helped))
        co_return std::nullopt;
    co_return parse_transfer(helped->out);
}

// connect (no socket: unavailable), send "get=1", one read of up to 8192 bytes, the first
// rx_bytes and tx_bytes numbers (0 when missing). A daemon that does not answer within a
// second is unavailable too: the probe runs on a worker and must not hold it.
std::optional<WgTransfer> read_daemon_counters(const char* socket_path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return std::nullopt;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    timeval patience{.tv_sec = 1, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
#ifdef SO_NOSIGPIPE
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return std::nullopt;
    }
    constexpr char request[] = "get=1\n\n";
    if (send(fd, request, sizeof request - 1, send_flags) < 0) {
        close(fd); // perl would die of the broken pipe before printing
        return std::nullopt;
    }
    char buffer[8192];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    close(fd);
    if (got < 0)
        return std::nullopt;
    std::string reply(buffer, static_cast<std::size_t>(got));
    static const std::regex rx("rx_bytes=([0-9]+)");
    static const std::regex tx("tx_bytes=([0-9]+)");
    return parse_transfer(first_number_after(reply, rx) + " " + first_number_after(reply, tx));
}

std::optional<WgTransfer> get_wg_transfer_by_process()
{
    // The exit status says nothing the output does not: an unreachable socket prints nothing.
    auto run = run_process({"perl", "-MIO::Socket::UNIX", "-e", transfer_program});
    if (!run)
        return std::nullopt;
    return parse_transfer(run->out);
}

} // namespace tarvex::vpn::macos
