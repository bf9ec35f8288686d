#include "service/token_store.hpp"

#include "common/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::service {

namespace {

namespace fs = std::filesystem;

constexpr const char* app_dir = "Library/Application Support/com.tarvexvpn.app";
constexpr const char* file_name = "auth_token";

std::string os_error(int err) { return std::strerror(err); }

bool is_utf8(std::string_view text) { return lossy_utf8(text) == text; }

bool is_existing_dir(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates each missing directory of path owner-only. Existing ones, "/" among them, are
// left alone: mkdir on an existing root answers EISDIR on some systems, not EEXIST.
Status create_private_dirs(const fs::path& path)
{
    fs::path walked;
    for (const auto& part : path) {
        walked /= part;
        if (is_existing_dir(walked))
            continue;
        if (::mkdir(walked.c_str(), 0700) == 0) {
            // mkdir only narrows 0700 by the umask; restore the exact mode.
            if (::chmod(walked.c_str(), 0700) != 0)
                return fail(os_error(errno));
            continue;
        }
        const int err = errno;
        if (err != EEXIST || !is_existing_dir(walked)) // EEXIST: made by someone else meanwhile
            return fail(os_error(err));
    }
    return {};
}

// Writes all of text to fd.
Status write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error(errno));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

fs::path token_file() { return token_dir() / file_name; }

} // namespace

fs::path token_dir()
{
    const char* home = std::getenv("HOME");
    if (!home || !is_utf8(home))
        return fs::path("/tmp") / app_dir;
    // An empty HOME leaves the relative path, resolved against the working directory.
    return fs::path(home) / app_dir;
}

std::optional<std::string> load_token()
{
    std::ifstream in(token_file(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    std::string token = std::move(content).str();
    if (token.empty() || !is_utf8(token))
        return std::nullopt;
    return token;
}

Status save_token(const std::string& token)
{
    const fs::path dir = token_dir();
    if (auto made = create_private_dirs(dir); !made)
        return made;
    const fs::path path = dir / file_name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(os_error(errno));
    // A file left from elsewhere may be wider; the token goes in only once it is not.
    Status result = ::fchmod(fd, 0600) == 0 ? write_all(fd, token) : fail(os_error(errno));
    if (::close(fd) != 0 && result)
        result = fail(os_error(errno));
    return result;
}

void clear_token()
{
    std::error_code ignored;
    fs::remove(token_file(), ignored);
}

} // namespace tarvex::service
