#pragma once
// How command arguments are taken from the page's JSON object. Null counts as absent,
// keys nobody expects are ignored, and a wrong type or a missing required key rejects
// the call with a text naming the command and the key.
#include "app/commands/command_names.hpp"
#include "common/result.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarvex::app {

Result<std::string> required_string(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<std::optional<bool>> optional_bool(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view command, std::string_view key);

// The typed arguments of each command, taken before its body runs.
struct NoArguments {};
struct SignInArguments {
    std::string email;
    std::string password;
};
struct PingArguments {
    std::string ip;
};
struct ConnectArguments {
    std::string server_id;
    bool kill_switch = false; // absent or null: off
    std::string dns_provider; // absent or null: empty
    std::string custom_dns;   // absent or null: empty
};
using CommandArguments = std::variant<NoArguments, SignInArguments, PingArguments, ConnectArguments>;

// Takes the arguments of command c from the page's JSON value in the order of the command
// table; the first missing or mistyped one rejects the call.
Result<CommandArguments> take_arguments(Command c, const nlohmann::json& args);

} // namespace tarvex::app
