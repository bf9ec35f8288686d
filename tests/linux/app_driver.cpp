// The application's side of the Linux tunnel tests, run as an unprivileged user: one
// command through the dispatcher, as the application wires it, and its answer on
// standard output as {"ok": value} or {"error": text}.
//
//   linux_app_driver ORIGIN CA_FILE HELPER_DIR start
//       the start-up check (recovers a crashed run's leftovers); answers whether a tunnel is up
//   linux_app_driver ORIGIN CA_FILE HELPER_DIR COMMAND [JSON_ARGS]
#include "app/commands/dispatcher.hpp"
#include "vpn/tunnel.hpp"

#include <asio/thread_pool.hpp>
#include <cstdio>
#include <future>

using nlohmann::json;

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: linux_app_driver ORIGIN CA_FILE HELPER_DIR COMMAND [JSON_ARGS]\n");
        return 2;
    }
    tarvex::vpn::TunnelOptions tunnel;
    tunnel.helper_dir = argv[3];
    std::string command = argv[4];
    tarvex::AppData data;
    tarvex::write_token(data, "linux-session-token");
    if (command == "start") {
        std::printf("%s\n", json{{"ok", tarvex::vpn::tunnel_alive_at_start(tunnel)}}.dump().c_str());
        return 0;
    }
    tarvex::app::CommandContext ctx{data, tarvex::service::Endpoint{argv[1], argv[2]}, tunnel, "0.1.16"};
    json args = argc > 5 ? json::parse(argv[5]) : json::object();
    asio::thread_pool pool(2);
    std::promise<tarvex::Result<json>> answer;
    if (!tarvex::app::dispatch_command(ctx, pool.get_executor(), command, std::move(args),
            [&answer](tarvex::Result<json> r) { answer.set_value(std::move(r)); })) {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
    }
    auto result = answer.get_future().get();
    pool.join();
    json out = result ? json{{"ok", *result}} : json{{"error", result.error()}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
