#pragma once
// Unpacks a gzip-compressed tar archive of a bundle. Every entry starts with the bundle's
// directory name; that first component is dropped, so the archive's content becomes the
// destination directory's content.
//
// Unsafe archives are refused whole: an entry (or hard-link target) that is absolute or
// has a ".." component, and any entry that would be written through a symbolic link.
#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvex::service::updater {

// The entry's path below the bundle directory ("" for the bundle directory itself), or a
// failure when the path is unsafe.
Result<std::string> bundle_relative_path(std::string_view entry_path);

// destination must exist. On failure, what was written stays below destination for the
// caller to remove.
Status unpack_bundle(std::string_view archive, const std::filesystem::path& destination);

} // namespace tarvex::service::updater
