/*
 * Reads each command's typed arguments out of the page's JSON value. The three readers share
 * find_value, which treats a non-object value, a missing key and a null the same way, and
 * rejection, which builds the error text. The take_ functions chain the readers in a fixed key
 * order and stop at the first failure, and take_arguments picks the chain by command.
 */
#include "app/commands/arguments.hpp"

namespace tarvex::app {

namespace {

// The value under key, or nullptr when the key is absent or null.
const nlohmann::json* find_value(const nlohmann::json& args, std::string_view key)
{
    // A non-object value such as an array, a string or null holds no keys, so required keys count
    // as missing and optional ones as absent.
    if (!args.is_object())
        return nullptr;
    auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::string rejection(std::string_view command, std::string_view key, std::string_view what)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: "
        + std::string(what);
}

} // namespace

Result<std::string> required_string(const nlohmann::json& args, std::string_view command, std::string_view key)
{
    const nlohmann::json* v = find_value(args, key);
    if (!v)
        return fail(rejection(command, key, "command " + std::string(command) + " missing required key "
            + std::string(key)));
    // For login sent {"email": 1} this yields "invalid args `email` for command `login`: expected
    // a string, found number".
    if (!v->is_string())
        return fail(rejection(command, key, "expected a string, found " + std::string(v->type_name())));
    return v->get<std::string>();
}

Result<std::optional<bool>> optional_bool(const nlohmann::json& args, std::string_view command, std::string_view key)
{
    const nlohmann::json* v = find_value(args, key);
    // Absent gives a success holding an empty optional; only a present value of the wrong type
    // fails.
    if (!v)
        return std::optional<bool>{};
    if (!v->is_boolean())
        return fail(rejection(command, key, "expected a boolean, found " + std::string(v->type_name())));
    return std::optional<bool>{v->get<bool>()};
}

Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view command, std::string_view key)
{
    const nlohmann::json* v = find_value(args, key);
    if (!v)
        return std::optional<std::string>{};
    if (!v->is_string())
        return fail(rejection(command, key, "expected a string, found " + std::string(v->type_name())));
    return std::optional<std::string>{v->get<std::string>()};
}

namespace {

Result<CommandArguments> take_sign_in(std::string_view command, const nlohmann::json& args)
{
    auto email = required_string(args, command, "email");
    if (!email)
        return fail(email.error());
    auto password = required_string(args, command, "password");
    if (!password)
        return fail(password.error());
    return SignInArguments{std::move(*email), std::move(*password)};
}

Result<CommandArguments> take_ping(const nlohmann::json& args)
{
    auto ip = required_string(args, "ping_server", "ip");
    if (!ip)
        return fail(ip.error());
    return PingArguments{std::move(*ip)};
}

Result<CommandArguments> take_connect(const nlohmann::json& args)
{
    constexpr std::string_view name = "connect_vpn";
    auto server = required_string(args, name, "serverId");
    if (!server)
        return fail(server.error());
    auto kill = optional_bool(args, name, "killSwitch");
    if (!kill)
        return fail(kill.error());
    auto provider = optional_string(args, name, "dnsProvider");
    if (!provider)
        return fail(provider.error());
    auto custom = optional_string(args, name, "customDns");
    if (!custom)
        return fail(custom.error());
    // Absent options take their defaults here: kill switch off, both DNS texts empty.
    return ConnectArguments{std::move(*server), kill->value_or(false), provider->value_or(""), custom->value_or("")};
}

} // namespace

Result<CommandArguments> take_arguments(Command c, const nlohmann::json& args)
{
    switch (c) {
    case Command::login:
    case Command::register_account:
        // The name comes from the table, so register_account reports "register" in its errors.
        return take_sign_in(command_name(c), args);
    case Command::ping_server:
        return take_ping(args);
    case Command::connect_vpn:
        return take_connect(args);
    // Commands without arguments ignore whatever value the page sent.
    default:
        return NoArguments{};
    }
}

} // namespace tarvex::app
