#pragma once
// Files in /tmp that hold the configuration or the launch text: always created fresh by
// us, owner-only, never through a link someone left there.
#include "common/result.hpp"
#include "vpn/macos/paths.hpp"

#include <string>
#include <string_view>

namespace tarvex::vpn::macos {

// Removes whatever has that name, then creates the file exclusively (no link followed)
// with mode 0600 and writes content whole. Fails with the system's error text.
Status write_private_file(const std::string& path, std::string_view content);

// A new directory from private_dir_template, mode 0700: no other user can open it or
// guess its name. Fails with the system's error text.
Result<std::string> make_private_dir(const std::string& name_template = private_dir_template);
// Removes it with everything in it; no error if it is gone.
void remove_private_dir(const std::string& path);
// Removes what a killed run left: every directory named like private_dir_template and
// owned by this user (never a link, never another user's).
void remove_leftover_private_dirs(const std::string& name_template = private_dir_template);

} // namespace tarvex::vpn::macos
