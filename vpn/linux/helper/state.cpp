/*
 * Keeps the helper's record as a flat key=value file. read_record parses it, write_record replaces
 * it whole, and remove_state clears the directory. Callers update the map and write it back before
 * each change they make, so a later down or recover can read what to undo.
 */
#include "vpn/linux/helper/state.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::vpn::linux_tunnel {

namespace fs = std::filesystem;

bool record_exists()
{
    std::error_code ec;
    // The error_code overload turns a failing check into "absent" instead of throwing.
    return fs::exists(record_file, ec);
}

Record read_record()
{
    Record record;
    std::ifstream in(record_file);
    // A missing file gives an empty map. Lines without '=' are skipped, and a value keeps
    // everything after the first '=', so "a=b=c" gives key "a" and value "b=c".
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            record[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return record;
}

Status write_record(const Record& record)
{
    // Root-owned; readable, so the application sees without root whether a record is
    // there (it holds no secret). An existing directory that is not root's is refused.
    if (::mkdir(state_dir, 0755) != 0 && errno != EEXIST)
        return fail(std::string("cannot create ") + state_dir + ": " + std::strerror(errno));
    struct stat st{};
    // lstat rather than stat, so a symlink put in place of the directory fails the S_ISDIR check.
    if (::lstat(state_dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0)
        return fail(std::string(state_dir) + " is not a root-owned directory");
    ::chmod(state_dir, 0755);
    std::string tmp = std::string(record_file) + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& [key, value] : record)
            out << key << '=' << value << '\n';
        if (!out.flush())
            return fail(std::string("cannot write ") + tmp);
    }
    // The rename swaps the record in one step, so a reader sees the old file or the new one, never
    // a half-written one.
    if (::chmod(tmp.c_str(), 0644) != 0 || ::rename(tmp.c_str(), record_file) != 0)
        return fail(std::string("cannot write ") + record_file + ": " + std::strerror(errno));
    return {};
}

void remove_state()
{
    std::error_code ec;
    // Failures are ignored, so a directory that is already gone is no error.
    fs::remove_all(state_dir, ec);
}

} // namespace tarvex::vpn::linux_tunnel
