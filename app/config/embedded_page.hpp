#pragma once
// The page's files compiled into the program, each stored deflated and found by path.
#include "common/result.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace tarvex::config {

struct EmbeddedFile {
    std::string_view path; // "/index.html", "/assets/index-3f2a.js"
    std::string_view mime;
    std::size_t size;      // inflated length
    std::string_view packed;
};

// The generated table, sorted by path.
std::span<const EmbeddedFile> embedded_page_files();

// The file that answers a request path: the path itself, else the path plus ".html",
// else "/index.html". Query and fragment are ignored; "/" is the entry. Nothing when
// even the entry is missing.
const EmbeddedFile* resolve_page_path(std::span<const EmbeddedFile> files, std::string_view request_path);

// The inflated file that answers the request path.
Result<shell::PageFile> load_page_file(std::span<const EmbeddedFile> files, std::string_view request_path);

} // namespace tarvex::config
