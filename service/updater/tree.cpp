/*
 * Filesystem helpers for installing: private temporary directories, removal that ignores errors,
 * and a test for permission errors.
 */
#include "service/updater/tree.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarvex::service::updater {

namespace fs = std::filesystem;

Result<fs::path> make_temp_dir(const fs::path& parent, std::string_view prefix, std::error_code& ec)
{
    std::string pattern = (parent / prefix).string() + "XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        // The error goes out both ways: ec for permission tests, the Result for its text.
        ec = std::error_code(errno, std::generic_category());
        return fail(ec.message());
    }
    ec.clear();
    return fs::path(buf.data());
}

void remove_tree(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

bool is_permission_error(const std::error_code& ec)
{
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

} // namespace tarvex::service::updater
