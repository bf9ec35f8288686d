/*
 * Replaces the installed application bundle with the one from an update archive. install_bundle
 * unpacks into a private temporary directory, then replace_bundle calls swap_bundle with an aside
 * directory beside the bundle. A permission error sends the swap to move_as_administrator, which
 * runs the same steps as a root shell command through osascript. Temporary directories are removed
 * on each exit except the aside directory of a stranded swap.
 */
#include "service/updater/install.hpp"

#include "common/process.hpp"
#include "service/updater/tree.hpp"
#include "service/updater/unpack.hpp"

#include <system_error>

namespace tarvex::service::updater {

namespace fs = std::filesystem;

namespace {

// rename(2), or a copy and removal when the two paths lie on different file systems.
std::error_code move_tree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    // A successful rename leaves ec empty, so both success and every error other than a
    // cross-device link return here unchanged.
    if (ec != std::errc::cross_device_link)
        return ec;
    ec.clear();
    // Links are copied as links rather than followed; a partial copy is removed so nothing
    // half-made stays at the destination.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        remove_tree(to);
        return ec;
    }
    remove_tree(from);
    return {};
}

Status move_as_administrator(const fs::path& bundle, const fs::path& unpacked)
{
    std::error_code ec;
    // This aside directory lies in the system temporary directory, since the bundle's parent may
    // not be writable by this process.
    auto aside_dir = make_temp_dir(fs::temp_directory_path(ec), "tarvexvpn-old-", ec);
    if (!aside_dir)
        return fail(std::string(move_failed));
    auto script = administrator_script(privileged_swap_command(bundle, unpacked, *aside_dir));
    auto run = run_process({"osascript", "-e", script});
    remove_tree(*aside_dir);
    if (!run || !exited_ok(*run))
        return fail(std::string(move_failed));
    return {};
}

// The installed bundle aside, the new one in place, directly or as administrator.
Status replace_bundle(const fs::path& bundle, const fs::path& unpacked)
{
    // Beside the bundle, so moving it aside is a rename on the same file system.
    std::error_code ec;
    auto aside_dir = make_temp_dir(bundle.parent_path(), "." + bundle.filename().string() + ".tarvexvpn-old-", ec);
    if (!aside_dir) {
        // Only a permission failure while creating a directory beside the bundle leads to the
        // administrator path; any other error fails directly.
        if (is_permission_error(ec))
            return move_as_administrator(bundle, unpacked);
        return fail(std::string(move_failed));
    }
    switch (swap_bundle(bundle, unpacked, *aside_dir)) {
    case SwapOutcome::done:
        remove_tree(*aside_dir);
        return {};
    case SwapOutcome::not_permitted:
        remove_tree(*aside_dir);
        return move_as_administrator(bundle, unpacked);
    case SwapOutcome::failed:
        remove_tree(*aside_dir);
        return fail(std::string(move_failed));
    // The aside directory is kept because it holds the only copy of the old bundle; the message
    // gives its path.
    case SwapOutcome::stranded:
        break;
    }
    return fail(std::string(move_failed) + "; the previous version was kept at " + (*aside_dir / bundle.filename()).string());
}

} // namespace

SwapOutcome swap_bundle(const fs::path& bundle, const fs::path& unpacked, const fs::path& aside_dir)
{
    const fs::path aside = aside_dir / bundle.filename();
    std::error_code ec;
    fs::rename(bundle, aside, ec);
    // Step one moves only the old bundle; failing here leaves everything untouched, which lets the
    // caller retry with more rights.
    if (is_permission_error(ec))
        return SwapOutcome::not_permitted;
    if (ec)
        return SwapOutcome::failed;
    // move_tree returns an empty code on success; on failure nothing new is left at bundle's path,
    // so the old bundle can be renamed back.
    if (!move_tree(unpacked, bundle))
        return SwapOutcome::done;
    fs::rename(aside, bundle, ec);
    return ec ? SwapOutcome::stranded : SwapOutcome::failed;
}

std::string applescript_string(std::string_view text)
{
    std::string literal = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            literal += '\\';
        literal += c;
    }
    return literal + "\"";
}

std::string privileged_swap_command(const fs::path& bundle, const fs::path& unpacked, const fs::path& aside_dir)
{
    const std::string b = shell_quote(bundle.string());
    const std::string n = shell_quote(unpacked.string());
    const std::string a = shell_quote((aside_dir / bundle.filename()).string());
    // If the first mv fails the script exits 1 with nothing changed; if the second fails, whatever
    // reached the bundle path is deleted and the old bundle moved back, with no separate stranded
    // outcome.
    return "mv -f " + b + " " + a + " || exit 1; " +
        "if mv -f " + n + " " + b + "; then rm -rf " + a + "; " +
        "else rm -rf " + b + "; mv -f " + a + " " + b + "; exit 1; fi";
}

std::string administrator_script(std::string_view command)
{
    return "do shell script " + applescript_string(command) + " with administrator privileges";
}

Status install_bundle(std::string_view archive, const fs::path& installed)
{
    std::error_code ec;
    const fs::path bundle = fs::absolute(installed, ec);
    // A trailing separator, as in /Applications/X.app/, leaves no filename and is rejected,
    // because the filename names both the unpack root and the aside entry.
    if (ec || !bundle.has_filename())
        return fail(std::string(move_failed));
    auto temp = fs::temp_directory_path(ec);
    if (ec)
        return fail("Failed to unpack the update: " + ec.message());
    auto unpack_dir = make_temp_dir(temp, "tarvexvpn-update-", ec);
    if (!unpack_dir)
        return fail("Failed to unpack the update: " + unpack_dir.error());
    // Resolved, so the symbolic-link check while unpacking sees only real directories.
    auto root = fs::canonical(*unpack_dir, ec) / bundle.filename();
    if (!ec)
        fs::create_directory(root, ec);
    if (ec) {
        remove_tree(*unpack_dir);
        return fail("Failed to unpack the update: " + ec.message());
    }

    if (auto unpacked = unpack_bundle(archive, root); !unpacked) {
        remove_tree(*unpack_dir);
        return unpacked;
    }
    auto replaced = replace_bundle(bundle, root);
    // Removed in every case: after a successful swap it holds nothing, after a failed one the
    // unpacked tree.
    remove_tree(*unpack_dir);
    if (!replaced)
        return replaced;
    (void)run_process({"touch", bundle.string()});
    return {};
}

} // namespace tarvex::service::updater
