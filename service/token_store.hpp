#pragma once
// The saved session token: "auth_token" in "$HOME/Library/Application Support/com.tarvexvpn.app".
#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tarvex::service {

std::filesystem::path token_dir();
std::optional<std::string> load_token();
Status save_token(const std::string& token);
void clear_token();

} // namespace tarvex::service
