#pragma once
// Files in /tmp that hold the configuration or the launch text: always created fresh by
// us, owner-only, never through a link someone left there.
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace tarvex::vpn::macos {

// Removes whatever has that name, then creates the file exclusively (no link followed)
// with mode 0600 and writes content whole. Fails with the system's error text.
Status write_private_file(const std::string& path, std::string_view content);

} // namespace tarvex::vpn::macos
