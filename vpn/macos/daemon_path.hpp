#pragma once
// Where the userspace WireGuard daemon ships: in the bundle's resources next to the
// running program.
#include <filesystem>
#include <optional>

namespace tarvex::vpn::macos {

// The first that exists (links followed) of exe_dir/../Resources/resources/boringtun,
// exe_dir/resources/boringtun and the relative resources/boringtun; the last when none
// does. Without a directory, "." stands for it.
std::filesystem::path boringtun_path_near(const std::optional<std::filesystem::path>& exe_dir);

// boringtun_path_near the running executable.
std::filesystem::path boringtun_path();

} // namespace tarvex::vpn::macos
