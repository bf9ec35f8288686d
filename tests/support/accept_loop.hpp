#pragma once
// The accept loop of the test peers: every connection on listen_fd goes to on_accept until
// wake_fd becomes readable (a peer writes it when it is destroyed).
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace tarvex::test {

template <class OnAccept>
void accept_until_woken(int listen_fd, int wake_fd, OnAccept on_accept)
{
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            on_accept(fd);
    }
}

} // namespace tarvex::test
