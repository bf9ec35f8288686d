#include "app/commands/arguments.hpp"

namespace tarvex::app {

namespace {

// The value under key, or nullptr when the key is absent or null.
const nlohmann::json* find_value(const nlohmann::json& args, std::string_view key)
{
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
    if (!v->is_string())
        return fail(rejection(command, key, "expected a string, found " + std::string(v->type_name())));
    return v->get<std::string>();
}

Result<std::optional<bool>> optional_bool(const nlohmann::json& args, std::string_view command, std::string_view key)
{
    const nlohmann::json* v = find_value(args, key);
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

} // namespace tarvex::app
