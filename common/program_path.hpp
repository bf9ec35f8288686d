#pragma once
// Where the running program lives, for finding what ships beside it and for restarting it.
#include <filesystem>
#include <optional>

namespace tarvex {

// The running executable as an absolute path with every link resolved; nothing when the
// system does not say. macOS: _NSGetExecutablePath, then realpath. Linux: /proc/self/exe.
// Found on the first call and kept, so call it early (start-up does).
std::optional<std::filesystem::path> program_path();

} // namespace tarvex
