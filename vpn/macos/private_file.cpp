/*
 * Creates owner-only files and mkdtemp directories under /tmp, and removes them, including those a
 * killed run left behind. Each step that fails reports the errno text.
 */
#include "vpn/macos/private_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::vpn::macos {

Status write_private_file(const std::string& path, std::string_view content)
{
    // Unlinking first clears any file or link of that name, so the exclusive create below cannot
    // fail with EEXIST; a missing file is fine.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(std::strerror(errno));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(std::strerror(errno));
    std::size_t written = 0;
    // write may take fewer bytes than asked. The loop resumes at the offset and retries on EINTR,
    // and empty content writes nothing.
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved before close can overwrite it.
            int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        return fail(std::strerror(errno));
    return {};
}

Result<std::string> make_private_dir(const std::string& name_template)
{
    std::string path = name_template;
    // mkdtemp replaces the trailing X's inside path's own buffer, so the template is copied first
    // and stays unchanged.
    if (::mkdtemp(path.data()) == nullptr)
        return fail(std::strerror(errno));
    return path;
}

void remove_private_dir(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void remove_leftover_private_dirs(const std::string& name_template)
{
    namespace fs = std::filesystem;
    const fs::path pattern = name_template;
    // For "/tmp/tarvexvpn-XXXXXX" the prefix is "tarvexvpn-" and the length is 16, so only names
    // of that exact shape match.
    const std::string prefix = pattern.filename().string().substr(0, pattern.filename().string().find('X'));
    const std::size_t length = pattern.filename().string().size();
    std::error_code ec;
    // A directory that cannot be opened, or an error in any step, ends the scan quietly.
    for (fs::directory_iterator it(pattern.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || name.size() != length)
            continue;
        struct stat st {};
        // lstat follows no link, so a link named like ours is skipped, as is anything owned by
        // another user.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        remove_private_dir(it->path().string());
    }
}

} // namespace tarvex::vpn::macos
