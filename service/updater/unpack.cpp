/*
 * Extracts a gzip-compressed tar held in memory into a destination directory with libarchive. Each
 * entry's path loses its first component through bundle_relative_path and is rewritten below the
 * destination by relocate before the disk writer creates it, so the archive's top directory maps
 * onto destination itself; an unsafe name ends the whole extraction with an error.
 */
#include "service/updater/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace tarvex::service::updater {

namespace {

// Deleters so the reader and writer are freed on every return path.
struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_failure(archive* a)
{
    // The library may have no text for the error, hence the fallback.
    const char* text = archive_error_string(a);
    return std::string("Failed to unpack the update: ") + (text ? text : "unknown archive error");
}

Status copy_data(archive* reader, archive* writer)
{
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        // Blocks come with their offset in the file, so sparse entries are written at the right
        // positions.
        int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return {};
        if (r < ARCHIVE_OK)
            return fail(archive_failure(reader));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK)
            return fail(archive_failure(writer));
    }
}

// Points the entry (and its hard-link target) below destination. False: skip it.
Result<bool> relocate(archive_entry* entry, const std::filesystem::path& destination)
{
    const char* name = archive_entry_pathname(entry);
    if (!name)
        return fail("The update archive has an entry without a usable name");
    auto relative = bundle_relative_path(name);
    if (!relative)
        return fail(relative.error());
    // An empty result is the archive's top directory itself, which already exists as destination,
    // so the entry is skipped.
    if (relative->empty())
        return false;
    archive_entry_copy_pathname(entry, (destination / *relative).c_str());

    // A hard link's target is an archive path too and is rewritten the same way, so the link
    // points inside destination.
    if (const char* link = archive_entry_hardlink(entry)) {
        auto target = bundle_relative_path(link);
        if (!target)
            return fail(target.error());
        if (target->empty())
            return fail("The update archive has a hard link to its top directory: " + std::string(name));
        archive_entry_copy_hardlink(entry, (destination / *target).c_str());
    }
    return true;
}

} // namespace

Result<std::string> bundle_relative_path(std::string_view entry_path)
{
    const std::string unsafe = "The update archive contains an unsafe path: " + std::string(entry_path);
    // Example: "X.app/./Contents//MacOS/run" gives "Contents/MacOS/run", "X.app/" gives an empty
    // path, and any ".." part, the first included, or a leading slash fails.
    if (entry_path.starts_with('/'))
        return fail(unsafe);
    std::string relative;
    bool first = true;
    while (!entry_path.empty()) {
        auto slash = entry_path.find('/');
        auto part = entry_path.substr(0, slash);
        entry_path.remove_prefix(slash == std::string_view::npos ? entry_path.size() : slash + 1);
        if (part == "..")
            return fail(unsafe);
        // The first component is dropped whatever its name, so the top directory's name in the
        // archive need not match the installed bundle.
        if (first) {
            first = false;
            continue;
        }
        if (part.empty() || part == ".")
            continue;
        if (!relative.empty())
            relative += '/';
        relative += part;
    }
    return relative;
}

Status unpack_bundle(std::string_view archive_bytes, const std::filesystem::path& destination)
{
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        return fail("Failed to unpack the update: out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Absolute and ".." entry names are refused above, before the names are rewritten to
    // absolute paths below destination; the library still refuses ".." and writing
    // through any symbolic link on the way.
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
            ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
        return fail(archive_failure(reader.get()));

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // Warnings are let through; only failed or fatal reads end the extraction, and the same
        // holds for the writes below.
        if (r < ARCHIVE_WARN)
            return fail(archive_failure(reader.get()));
        auto keep = relocate(entry, destination);
        if (!keep)
            return fail(keep.error());
        if (!*keep)
            continue;
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return fail(archive_failure(writer.get()));
        // Directories, links and empty files have no data blocks to copy.
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(reader.get(), writer.get()); !copied)
                return copied;
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return fail(archive_failure(writer.get()));
    }
    // Closing the disk writer also applies its deferred directory permissions and times, so its
    // result is checked too.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return fail(archive_failure(writer.get()));
    return {};
}

} // namespace tarvex::service::updater
