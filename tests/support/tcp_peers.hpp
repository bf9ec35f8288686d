#pragma once
// Plain TCP peers on a chosen loopback address, for bounds and latency probes.
//
// Addresses: any 127.x.y.z works on Linux loopback without set-up. Pick one per test so
// suites that run at the same time never meet on the same address and port.
#include <string>
#include <thread>
#include <vector>

namespace tarvex::test {

enum class PeerKind {
    accepting, // accepts every connection at once and closes it
    silent,    // accepts and then never sends or reads anything (a hung service)
    dropping,  // accept queue kept full, so the kernel silently drops new SYNs
};

// Binds address:port (port 0: a free one) and starts the peer. Throws
// std::runtime_error when the address cannot be bound.
class TcpPeer {
public:
    TcpPeer(PeerKind kind, const std::string& address, int port = 0);
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    int port() const { return port_; }

private:
    void serve();

    PeerKind kind_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1}; // written at destruction to end serve()
    int port_ = 0;
    std::vector<int> held_; // connections kept open (silent) or queued (dropping)
    std::thread thread_;
};

} // namespace tarvex::test
