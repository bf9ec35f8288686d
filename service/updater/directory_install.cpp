#include "service/updater/directory_install.hpp"

#include "service/updater/install.hpp"
#include "service/updater/tree.hpp"
#include "service/updater/unpack.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::service::updater {

namespace fs = std::filesystem;

namespace {

bool under(const fs::path& path, const fs::path& dir)
{
    auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return d == dir.end();
}

Status refuse(const std::string& why) { return fail(std::string(move_failed) + ": " + why); }

// Exchanges the two paths in one step where the file system can (renameat2); otherwise
// moves the installed directory aside and the new one into place, moving the old one back
// when the second step fails.
std::error_code exchange(const fs::path& installed, const fs::path& fresh)
{
#if defined(RENAME_EXCHANGE)
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return std::error_code(errno, std::generic_category());
#endif
    const fs::path aside = fresh.string() + ".old";
    std::error_code ec;
    fs::rename(installed, aside, ec);
    if (ec)
        return ec;
    fs::rename(fresh, installed, ec);
    if (ec) {
        std::error_code ignored;
        fs::rename(aside, installed, ignored);
        return ec;
    }
    fs::rename(aside, fresh, ec); // where the exchange would have left the old directory
    return {};
}

} // namespace

LinuxInstall linux_install_of(const fs::path& program)
{
    const fs::path p = program.lexically_normal();
    if (under(p, "/usr") && !under(p, "/usr/local"))
        return LinuxInstall::package_manager;
    std::error_code ec;
    if (p.has_parent_path() && fs::is_regular_file(p.parent_path() / directory_marker, ec))
        return LinuxInstall::own_directory;
    return LinuxInstall::elsewhere;
}

fs::path previous_directory(const fs::path& directory)
{
    return directory.parent_path() / ("." + directory.filename().string() + ".tarvexvpn-previous");
}

Status can_update_in_place(const fs::path& program)
{
    switch (linux_install_of(program)) {
    case LinuxInstall::package_manager:
        return fail(std::string(use_package_manager));
    case LinuxInstall::elsewhere:
        return refuse(program.parent_path().string() + " is not a TarvexVPN release directory");
    case LinuxInstall::own_directory:
        break;
    }
    struct stat st{};
    if (::stat(program.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse(program.parent_path().string() + " is missing");
    if (st.st_uid != ::geteuid())
        return refuse(program.parent_path().string() + " belongs to another user");
    return {};
}

Status install_directory(std::string_view archive, const fs::path& program)
{
    if (auto allowed = can_update_in_place(program); !allowed)
        return allowed;
    const fs::path directory = program.parent_path();
    const std::string name = directory.filename().string();

    // Beside the installed directory, so the exchange is a rename within one file system.
    std::error_code ec;
    auto fresh = make_temp_dir(directory.parent_path(), "." + name + ".tarvexvpn-new-", ec);
    if (!fresh)
        return refuse("cannot write beside " + directory.string() + ": " + fresh.error());
    // Resolved, so the symbolic-link check while unpacking sees only real directories.
    const fs::path unpacked = fs::canonical(*fresh, ec);
    if (ec) {
        remove_tree(*fresh);
        return refuse(ec.message());
    }
    if (auto ok = unpack_bundle(archive, unpacked); !ok) {
        remove_tree(unpacked);
        return ok;
    }
    // Never a program replaced by a directory, nor a release directory by something else.
    const fs::path new_program = unpacked / program.filename();
    if (!fs::is_regular_file(fs::symlink_status(new_program, ec)) ||
        (fs::status(new_program, ec).permissions() & fs::perms::owner_exec) == fs::perms::none ||
        !fs::is_regular_file(unpacked / directory_marker, ec)) {
        remove_tree(unpacked);
        return fail("The update archive is not a TarvexVPN release directory with the program `" +
            program.filename().string() + "`");
    }
    fs::permissions(unpacked, fs::status(directory, ec).permissions(), ec);

    if (auto swapped = exchange(directory, unpacked)) {
        remove_tree(unpacked);
        return refuse(swapped.message());
    }
    // The old directory is now at the unpacked path: keep it until the new version starts.
    const fs::path previous = previous_directory(directory);
    remove_tree(previous);
    fs::rename(unpacked, previous, ec);
    if (ec)
        remove_tree(unpacked);
    return {};
}

void remove_previous_directory(const fs::path& program)
{
    if (linux_install_of(program) == LinuxInstall::own_directory)
        remove_tree(previous_directory(program.parent_path()));
}

} // namespace tarvex::service::updater
