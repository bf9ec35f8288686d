/*
 * Builds the fixtures the updater tests need: temporary directories, files, minisign key pairs and
 * signatures, and gzip tar archives. Keys and signatures come from running the minisign command
 * line tool, and archives are either written entry by entry in memory with libarchive or made by
 * running tar on a directory. External commands go through run_checked, and it, mkdtemp and write
 * errors all throw, so a fixture that cannot be built ends the test instead of yielding bad data.
 */
#include "tests/updater/test_files.hpp"

#include "common/base64.hpp"
#include "common/process.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace tarvex::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is kept in a
    // writable string.
    std::string pattern = (fs::temp_directory_path() / "tarvexvpn-updater-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Owner permissions are added first so remove_all can enter directories that a test left
    // locked. Errors are ignored because a destructor must not throw.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

void write_file(const fs::path& path, std::string_view content)
{
    // Binary mode with truncation writes exactly the given bytes, so an embedded zero byte
    // survives.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Throws with the command's stderr when it ran, or with the launch error when it did not.
static void run_checked(const std::vector<std::string>& argv)
{
    auto r = run_process(argv);
    if (!r || !exited_ok(*r))
        throw std::runtime_error(argv[0] + " failed: " + (r ? r->err : r.error()));
}

SigningKey make_signing_key(const fs::path& dir, const std::string& name)
{
    SigningKey key;
    key.secret_file = dir / (name + ".key");
    auto pub = dir / (name + ".pub");
    // -W leaves the secret key without a password and -f overwrites existing files, so
    // make_signing_key can run without prompts.
    run_checked({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", key.secret_file.string()});
    // The whole public key file is encoded, comment line included.
    key.pubkey_base64 = base64_encode(read_file(pub));
    return key;
}

std::string sign_base64(const SigningKey& key, std::string_view data, bool legacy)
{
    // The data and signature files have fixed names next to the secret key, so each call
    // overwrites the last one. Keys in the same directory therefore must not sign at the same
    // time.
    auto dir = key.secret_file.parent_path();
    auto data_file = dir / "signed-data";
    auto sig_file = dir / "signed-data.minisig";
    write_file(data_file, data);
    std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_file.string(), "-m", data_file.string(),
        "-x", sig_file.string()};
    if (legacy)
        argv.push_back("-l");
    run_checked(argv);
    return base64_encode(read_file(sig_file));
}

// libarchive write callback: it appends each block to the string passed as client data, and
// returning the full size tells libarchive that everything was taken.
static la_ssize_t collect(struct archive*, void* user, const void* buf, size_t size)
{
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), size);
    return static_cast<la_ssize_t>(size);
}

std::string make_tar_gz(const std::vector<TarEntry>& entries)
{
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // A value of 1 stops the last block from being padded to a full record, so the output ends
    // right after the compressed data.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, collect, nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        switch (e.kind) {
        case TarEntry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case TarEntry::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        // A hard link is a regular entry that names its target and carries no data.
        case TarEntry::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        }
        archive_write_header(a, entry);
        if (e.kind == TarEntry::file)
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the gzip trailer into out, so the string is complete only after this call.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::string tar_gz_of_tree(const fs::path& parent, const std::string& name)
{
    auto out = parent / (name + ".tar.gz");
    // -C makes each entry path in the archive start with name.
    run_checked({"tar", "-C", parent.string(), "-czf", out.string(), name});
    return read_file(out);
}

} // namespace tarvex::test
