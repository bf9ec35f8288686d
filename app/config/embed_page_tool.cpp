// Build-time generator: packs every file under a directory into a C++ table of
// deflated byte strings, sorted by path.
//   embed_page <page directory> <output .cpp>
#include "app/config/page_pack.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tarvex::config;

namespace {

struct PackedFile {
    std::string path;
    std::string mime;
    std::size_t size = 0;
    std::string packed;
};

bool read_file(const fs::path& p, std::string& out)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Three-digit octal escapes cannot swallow the character after them.
void write_literal(std::ostream& out, std::string_view bytes)
{
    std::size_t column = 0;
    out << "\"";
    for (unsigned char c : bytes) {
        if (column >= 96) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            column += 1;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
            column += 4;
        }
    }
    out << "\"";
}

std::string cpp_string(std::string_view text)
{
    std::ostringstream out;
    write_literal(out, text);
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_page <page directory> <output .cpp>\n");
        return 2;
    }
    fs::path root = argv[1];
    std::vector<PackedFile> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::string raw;
        if (!read_file(it->path(), raw)) {
            std::fprintf(stderr, "embed_page: cannot read %s\n", it->path().c_str());
            return 1;
        }
        if (is_gzip(raw)) {
            auto plain = gunzip_bytes(raw);
            if (!plain) {
                std::fprintf(stderr, "embed_page: %s: %s\n", it->path().c_str(), plain.error().c_str());
                return 1;
            }
            raw = std::move(*plain);
        }
        PackedFile f;
        f.path = "/" + fs::relative(it->path(), root).generic_string();
        f.mime = std::string(mime_for_path(f.path));
        f.size = raw.size();
        f.packed = deflate_bytes(raw);
        auto back = inflate_bytes(f.packed, f.size);
        if (!back || *back != raw) {
            std::fprintf(stderr, "embed_page: %s does not survive compression\n", f.path.c_str());
            return 1;
        }
        files.push_back(std::move(f));
    }
    if (ec) {
        std::fprintf(stderr, "embed_page: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
        return 1;
    }
    std::ranges::sort(files, {}, &PackedFile::path);

    std::ostringstream out;
    out << "// Generated at build time by embed_page; do not edit.\n"
        << "#include \"app/config/embedded_page.hpp\"\n\n"
        << "namespace tarvex::config {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "const char packed_" << i << "[] =\n    ";
        write_literal(out, files[i].packed);
        out << ";\n\n";
    }
    out << "const EmbeddedFile files[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << "    {" << cpp_string(files[i].path) << ", " << cpp_string(files[i].mime) << ", " << files[i].size
            << ", {packed_" << i << ", " << files[i].packed.size() << "}},\n";
    if (files.empty())
        out << "    {\"\", \"\", 0, {}},\n";
    out << "};\n\n} // namespace\n\n"
        << "std::span<const EmbeddedFile> embedded_page_files()\n{\n"
        << "    return std::span<const EmbeddedFile>(files).first(" << files.size() << ");\n}\n\n"
        << "} // namespace tarvex::config\n";

    std::ofstream target(argv[2], std::ios::binary | std::ios::trunc);
    target << out.str();
    if (!target) {
        std::fprintf(stderr, "embed_page: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("embed_page: %zu files from %s\n", files.size(), root.c_str());
    return 0;
}
