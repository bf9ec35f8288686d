// The web page behind the demo WireGuard server: plain HTTP on the server's tunnel
// address, so that whatever reaches it came through the tunnel. Runs until interrupted.
//
//   demo_page ADDRESS PORT
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo_page ADDRESS PORT\n");
        return 2;
    }
    const std::string address = argv[1];
    const int port = std::stoi(argv[2]);
    httplib::Server server;
    server.Get("/", [&address](const httplib::Request& req, httplib::Response& res) {
        // The tunnel's addresses are 100.64.0.0/10; anything else came around it.
        const bool tunnelled = req.remote_addr.starts_with("100.64.");
        res.set_content("<!doctype html><title>Tarvex VPN demo server</title>\n"
                        "<p>Hello from the Tarvex VPN demo server (" + address + "). You reached it from " +
                            req.remote_addr + (tunnelled ? ", through the tunnel" : ", not through the tunnel") + ".</p>\n",
            "text/html; charset=utf-8");
    });
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::signal(SIGINT, [](int) { std::_Exit(0); });
    if (!server.listen(address, port)) {
        std::fprintf(stderr, "demo_page: cannot listen on %s:%d\n", address.c_str(), port);
        return 1;
    }
    return 0;
}
