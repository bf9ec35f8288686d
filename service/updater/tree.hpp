#pragma once
// Directory helpers shared by the two ways of installing an update.
#include "common/result.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarvex::service::updater {

// A fresh directory (mode 0700) named prefix + six random characters inside parent.
Result<std::filesystem::path> make_temp_dir(const std::filesystem::path& parent, std::string_view prefix,
    std::error_code& ec);

// Removes path and everything below it; failures are ignored.
void remove_tree(const std::filesystem::path& path);

bool is_permission_error(const std::error_code& ec);

} // namespace tarvex::service::updater
