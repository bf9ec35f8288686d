#pragma once
// An HTTP proxy on loopback that answers CONNECT in one fixed way, for the client's
// handling of a proxy that refuses the tunnel.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::test {

enum class ProxyAnswer {
    forbidden,      // "403 Forbidden" with a JSON body of its own
    auth_required,  // "407 Proxy Authentication Required" with a JSON body of its own
    hang_up,        // closes the connection without a word
    tunnel,         // "200 Connection established", then relays bytes both ways
};

// Listens on 127.0.0.1 (a free port) from construction to destruction.
class ConnectProxy {
public:
    explicit ConnectProxy(ProxyAnswer answer);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "http://127.0.0.1:PORT"
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request lines received ("CONNECT 127.0.0.1:4443 HTTP/1.1"), in arrival order.
    std::vector<std::string> requests() const;

private:
    void serve();
    void handle(int client);

    ProxyAnswer answer_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1}; // written at destruction to end every thread
    int port_ = 0;
    mutable std::mutex m_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

} // namespace tarvex::test
