/*
 * Finds the embedded page file for a request path and inflates it; lookups are binary searches, so
 * the table must be sorted by path.
 */
#include "app/config/embedded_page.hpp"

#include "app/config/page_pack.hpp"

#include <algorithm>
#include <string>

namespace tarvex::config {

namespace {

const EmbeddedFile* find_exact(std::span<const EmbeddedFile> files, std::string_view path)
{
    // An exact match needs both the lower bound and an equality check, because lower_bound lands
    // on the next larger path when the path is absent.
    auto it = std::ranges::lower_bound(files, path, {}, &EmbeddedFile::path);
    if (it == files.end() || it->path != path)
        return nullptr;
    return &*it;
}

std::string_view strip_query(std::string_view path)
{
    std::size_t end = path.find_first_of("?#");
    return end == std::string_view::npos ? path : path.substr(0, end);
}

} // namespace

const EmbeddedFile* resolve_page_path(std::span<const EmbeddedFile> files, std::string_view request_path)
{
    std::string path(strip_query(request_path));
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    if (path == "/")
        return find_exact(files, "/index.html");
    if (auto* file = find_exact(files, path))
        return file;
    // Lets "/settings?tab=2" resolve to "/settings.html" once the query is cut; any other unknown
    // path falls back to the entry page.
    if (auto* file = find_exact(files, path + ".html"))
        return file;
    return find_exact(files, "/index.html");
}

Result<shell::PageFile> load_page_file(std::span<const EmbeddedFile> files, std::string_view request_path)
{
    const EmbeddedFile* file = resolve_page_path(files, request_path);
    if (!file)
        return fail("no page file for " + std::string(request_path));
    // Each load inflates the file again; nothing is cached.
    auto bytes = inflate_bytes(file->packed, file->size);
    if (!bytes)
        return fail(bytes.error());
    return shell::PageFile{std::string(file->mime), std::move(*bytes)};
}

} // namespace tarvex::config
