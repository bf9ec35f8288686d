#include "app/commands/dispatcher.hpp"

#include "app/commands/arguments.hpp"
#include "service/commands.hpp"
#include "vpn/tunnel.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <exception>
#include <utility>

namespace tarvex::app {

namespace {

using nlohmann::json;

struct NamedCommand {
    std::string_view name;
    Command command;
};

constexpr std::array<NamedCommand, 13> command_names{{
    {"login", Command::login},
    {"register", Command::register_account},
    {"get_saved_auth", Command::get_saved_auth},
    {"logout", Command::logout},
    {"refresh_user", Command::refresh_user},
    {"get_servers", Command::get_servers},
    {"ping_server", Command::ping_server},
    {"check_for_updates", Command::check_for_updates},
    {"connect_vpn", Command::connect_vpn},
    {"disconnect_vpn", Command::disconnect_vpn},
    {"get_connection_status", Command::get_connection_status},
    {"check_connection_health", Command::check_connection_health},
    {"get_connection_stats", Command::get_connection_stats},
}};

// The name of a command, for rejection texts.
std::string_view name_of(Command c)
{
    for (const auto& n : command_names)
        if (n.command == c)
            return n.name;
    return {};
}

asio::awaitable<Result<json>> sign_in(const CommandContext& ctx, Command c, const json& args)
{
    auto email = required_string(args, name_of(c), "email");
    if (!email)
        co_return fail(email.error());
    auto password = required_string(args, name_of(c), "password");
    if (!password)
        co_return fail(password.error());
    if (c == Command::login)
        co_return service::login(ctx.data, ctx.service, *email, *password);
    co_return service::register_account(ctx.data, ctx.service, *email, *password);
}

asio::awaitable<Result<json>> ping(const json& args)
{
    auto ip = required_string(args, "ping_server", "ip");
    if (!ip)
        co_return fail(ip.error());
    co_return co_await service::ping_server(std::move(*ip));
}

asio::awaitable<Result<json>> connect(const CommandContext& ctx, const json& args)
{
    constexpr std::string_view name = "connect_vpn";
    auto server = required_string(args, name, "serverId");
    if (!server)
        co_return fail(server.error());
    auto kill = optional_bool(args, name, "killSwitch");
    if (!kill)
        co_return fail(kill.error());
    auto provider = optional_string(args, name, "dnsProvider");
    if (!provider)
        co_return fail(provider.error());
    auto custom = optional_string(args, name, "customDns");
    if (!custom)
        co_return fail(custom.error());
    vpn::ConnectRequest req{std::move(*server), kill->value_or(false),
        provider->value_or(""), custom->value_or("")};
    co_return co_await vpn::connect_vpn(ctx.data, ctx.service, ctx.tunnel, std::move(req));
}

asio::awaitable<Result<json>> run_command(const CommandContext& ctx, Command c, json args)
{
    switch (c) {
    case Command::login:
    case Command::register_account:
        co_return co_await sign_in(ctx, c, args);
    case Command::get_saved_auth:
        co_return service::get_saved_auth(ctx.data, ctx.service);
    case Command::logout: {
        const auto& tunnel = ctx.tunnel;
        co_return service::logout(ctx.data, [&tunnel] { vpn::teardown_for_logout(tunnel); });
    }
    case Command::refresh_user:
        co_return service::refresh_user(ctx.data, ctx.service);
    case Command::get_servers:
        co_return service::get_servers(ctx.service);
    case Command::ping_server:
        co_return co_await ping(args);
    case Command::check_for_updates:
        co_return service::check_for_updates(ctx.service, ctx.version);
    case Command::connect_vpn:
        co_return co_await connect(ctx, args);
    case Command::disconnect_vpn:
        co_return vpn::disconnect_vpn(ctx.data, ctx.service, ctx.tunnel);
    case Command::get_connection_status:
        co_return vpn::get_connection_status(ctx.data);
    case Command::check_connection_health:
        co_return vpn::check_connection_health(ctx.data);
    case Command::get_connection_stats:
        co_return vpn::get_connection_stats();
    }
    co_return fail("unknown command");
}

} // namespace

std::optional<Command> find_command(std::string_view name)
{
    // The names are 5 to 23 bytes long; anything else cannot match.
    if (name.size() < 5 || name.size() > 23)
        return std::nullopt;
    for (const auto& n : command_names)
        if (n.name.size() == name.size() && n.name == name)
            return n.command;
    return std::nullopt;
}

bool dispatch_command(const CommandContext& ctx, const asio::any_io_executor& executor,
    std::string_view name, nlohmann::json args, Answer answer)
{
    auto command = find_command(name);
    if (!command)
        return false;
    asio::co_spawn(executor, run_command(ctx, *command, std::move(args)),
        [answer = std::move(answer)](std::exception_ptr error, Result<json> result) {
            if (!error) {
                answer(std::move(result));
                return;
            }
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
