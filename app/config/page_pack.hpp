#pragma once
// How the page's files are packed into the program: zlib streams, typed by extension.
// The build-time generator and the lookup at run time share these.
#include "common/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex::config {

std::string deflate_bytes(std::string_view raw);

// Inflates a stream made by deflate_bytes; size is the length it must come back to.
Result<std::string> inflate_bytes(std::string_view packed, std::size_t size);

// The page may ship large files gzip-compressed under their own names (the flags); the
// packer stores their plain bytes like every other file's.
bool is_gzip(std::string_view bytes);
Result<std::string> gunzip_bytes(std::string_view gz);

// The MIME type for a file name by its extension; unknown extensions are binary.
std::string_view mime_for_path(std::string_view path);

} // namespace tarvex::config
