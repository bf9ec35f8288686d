/*
 * Runs the page's commands. dispatch_command looks up the name, answers get_connection_status at
 * once, and otherwise spawns run_command as a coroutine on the executor. run_command first takes
 * the typed arguments, then calls the one service or tunnel function for that command. The
 * completion handler turns a thrown exception into a failed result, so each spawned command's
 * answer is called exactly once.
 */
#include "app/commands/dispatcher.hpp"

#include "app/commands/arguments.hpp"
#include "service/commands.hpp"
#include "vpn/tunnel.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <exception>
#include <thread>
#include <utility>

namespace tarvex::app {

namespace {

using nlohmann::json;

asio::awaitable<Result<json>> sign_in(const CommandContext& ctx, Command c, SignInArguments args)
{
    // Login and register take the same arguments and differ only in the service call.
    if (c == Command::login)
        co_return co_await service::login(ctx.data, ctx.service, std::move(args.email), std::move(args.password));
    co_return co_await service::register_account(ctx.data, ctx.service, std::move(args.email), std::move(args.password));
}

asio::awaitable<Result<json>> connect(const CommandContext& ctx, ConnectArguments args)
{
    vpn::ConnectRequest req{std::move(args.server_id), args.kill_switch, std::move(args.dns_provider),
        std::move(args.custom_dns)};
    co_return co_await vpn::connect_vpn(ctx.data, ctx.service, ctx.tunnel, std::move(req));
}

asio::awaitable<Result<json>> run_command(const CommandContext& ctx, Command c, json json_args)
{
    auto taken = take_arguments(c, json_args);
    if (!taken)
        co_return fail(taken.error());
    // The variant alternative matches the command because take_arguments chose it from the same
    // value; a mismatch would make std::get throw, and that exception would reach the completion
    // handler.
    auto& args = *taken;
    switch (c) {
    case Command::login:
    case Command::register_account:
        co_return co_await sign_in(ctx, c, std::get<SignInArguments>(std::move(args)));
    case Command::get_saved_auth:
        co_return co_await service::get_saved_auth(ctx.data, ctx.service);
    case Command::logout: {
        const auto& tunnel = ctx.tunnel;
        // Logout gets the tunnel teardown as a callback; the lambda captures the context's tunnel
        // options by reference, so the context must outlive the coroutine.
        co_return co_await service::logout(ctx.data, [&tunnel] { return vpn::teardown_for_logout(tunnel); });
    }
    case Command::refresh_user:
        co_return co_await service::refresh_user(ctx.data, ctx.service);
    case Command::get_servers:
        co_return co_await service::get_servers(ctx.service);
    case Command::ping_server:
        co_return co_await service::ping_server(std::get<PingArguments>(std::move(args)).ip);
    case Command::check_for_updates:
        co_return co_await service::check_for_updates(ctx.service, ctx.version);
    case Command::connect_vpn:
        co_return co_await connect(ctx, std::get<ConnectArguments>(std::move(args)));
    case Command::disconnect_vpn:
        co_return co_await vpn::disconnect_vpn(ctx.data, ctx.service, ctx.tunnel);
    case Command::get_connection_status:
        co_return vpn::get_connection_status(ctx.data);
    case Command::check_connection_health:
        co_return co_await vpn::check_connection_health(ctx.data);
    case Command::get_connection_stats:
        co_return co_await vpn::get_connection_stats(ctx.tunnel);
    }
    // Reached only for a value outside the enum, since every case above returns.
    co_return fail("unknown command");
}

} // namespace

// hardware_concurrency may report 0 when the count is unknown, so at least two workers are used.
std::size_t command_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

bool dispatch_command(const CommandContext& ctx, const asio::any_io_executor& executor,
    std::string_view name, nlohmann::json args, Answer answer)
{
    auto command = find_command(name);
    if (!command)
        return false;
    // The connected flag is one short lock away and waits for nothing: the page's most
    // frequent question is answered here, without two thread hops through the executor.
    if (*command == Command::get_connection_status) {
        answer(vpn::get_connection_status(ctx.data));
        return true;
    }
    // The coroutine owns the moved JSON arguments, but holds the context by reference, so the
    // context must stay alive until the answer.
    asio::co_spawn(executor, run_command(ctx, *command, std::move(args)),
        [answer = std::move(answer)](std::exception_ptr error, Result<json> result) {
            if (!error) {
                answer(std::move(result));
                return;
            }
            // Rethrowing is the only way to read the exception's message; anything not derived
            // from std::exception gets the bare text.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                answer(fail(std::string("internal error: ") + e.what()));
            } catch (...) {
                answer(fail("internal error"));
            }
        });
    return true;
}

} // namespace tarvex::app
