#include "common/program_path.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tarvex {

namespace {

// realpath answers an absolute path free of links, or nothing.
std::optional<std::filesystem::path> resolved(const char* path)
{
    char* real = ::realpath(path, nullptr);
    if (!real)
        return std::nullopt;
    std::filesystem::path result(real);
    std::free(real);
    return result;
}

std::optional<std::filesystem::path> find_program_path()
{
#if defined(__APPLE__)
    std::uint32_t size = 0;
    (void)_NSGetExecutablePath(nullptr, &size); // sets the size it needs
    std::vector<char> buf(size + 1, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0)
        return std::nullopt;
    return resolved(buf.data());
#else
    return resolved("/proc/self/exe");
#endif
}

} // namespace

std::optional<std::filesystem::path> program_path()
{
    // Asked once: an update replaces the file, after which the system no longer names it
    // for the running process, and a restart must still find the new one at that path.
    static const std::optional<std::filesystem::path> path = find_program_path();
    return path;
}

} // namespace tarvex
