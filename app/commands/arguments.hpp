#pragma once
// How command arguments are taken from the page's JSON object. Null counts as absent,
// keys nobody expects are ignored, and a wrong type or a missing required key rejects
// the call with a text naming the command and the key.
#include "common/result.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::app {

Result<std::string> required_string(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<std::optional<bool>> optional_bool(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view command, std::string_view key);

} // namespace tarvex::app
