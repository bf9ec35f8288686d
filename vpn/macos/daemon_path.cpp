/*
 * Finds the bundled boringtun binary. The first existing candidate near the executable's directory
 * wins, and a relative path is the fallback when neither exists or the executable's path is
 * unknown.
 */
#include "vpn/macos/daemon_path.hpp"

#include "common/program_path.hpp"

#include <system_error>

namespace tarvex::vpn::macos {

namespace fs = std::filesystem;

fs::path boringtun_path_near(const std::optional<fs::path>& exe_dir)
{
    const fs::path dir = exe_dir && !exe_dir->empty() ? *exe_dir : fs::path(".");
    const fs::path candidates[] = {
        dir / "../Resources/resources/boringtun",
        dir / "resources/boringtun",
    };
    for (const auto& candidate : candidates) {
        // An error from exists, such as a denied permission, counts as absent and throws nothing.
        std::error_code ec;
        if (fs::exists(candidate, ec))
            return candidate;
    }
    return "resources/boringtun";
}

fs::path boringtun_path()
{
    auto exe = program_path();
    if (!exe || !exe->has_parent_path())
        return boringtun_path_near(std::nullopt);
    return boringtun_path_near(exe->parent_path());
}

} // namespace tarvex::vpn::macos
