#pragma once
// Files, key pairs and archives that the updater suites make at test time.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::test {

// A fresh directory under the system temp directory, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// A minisign key pair without password, made by the minisign CLI.
struct SigningKey {
    std::filesystem::path secret_file;
    std::string pubkey_base64; // base64 of the public-key file, as the build setting holds it
};
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);

// base64 of the signature file minisign writes for data ("ED"; legacy: "Ed").
std::string sign_base64(const SigningKey& key, std::string_view data, bool legacy = false);

// One entry of a hand-made archive.
struct TarEntry {
    enum Kind { file, directory, symlink, hardlink };
    std::string path;
    Kind kind = file;
    std::string content; // file content, or the link target
    int mode = 0644;
};
// A gzip-compressed tar archive (pax) of exactly these entries, names kept as given.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

// `tar -czf` of the directory `name` inside parent.
std::string tar_gz_of_tree(const std::filesystem::path& parent, const std::string& name);

} // namespace tarvex::test
