/*
 * Wraps zlib for the page's files. deflate_bytes and inflate_bytes form a round trip over a known
 * length, and gunzip_bytes unpacks gzip files the page ships so they can be stored like the
 * others. mime_for_path types a file by its last extension.
 */
#include "app/config/page_pack.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <zlib.h>

namespace tarvex::config {

std::string deflate_bytes(std::string_view raw)
{
    // compressBound gives the largest possible output, so compress2 never runs out of room; the
    // string is shrunk to the real length afterwards.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
        reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    if (rc != Z_OK)
        return {}; // only on exhausted memory; the generator then fails its round trip check
    packed.resize(size);
    return packed;
}

Result<std::string> inflate_bytes(std::string_view packed, std::size_t size)
{
    // The buffer is exactly the expected size: a longer stream makes uncompress fail, and a
    // shorter one is caught by the length check below.
    std::string raw(size, '\0');
    uLongf out = static_cast<uLongf>(size);
    int rc = uncompress(reinterpret_cast<Bytef*>(raw.data()), &out,
        reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()));
    if (rc != Z_OK)
        return fail(std::string("corrupt embedded file: ") + zError(rc));
    if (out != size)
        return fail("corrupt embedded file: wrong length");
    return raw;
}

bool is_gzip(std::string_view bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

Result<std::string> gunzip_bytes(std::string_view gz)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of a zlib
    // one.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail("cannot start gzip inflation");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    stream.avail_in = static_cast<uInt>(gz.size());
    std::string raw;
    char chunk[16384];
    int rc = Z_OK;
    // Each pass refills the 16 KiB chunk and appends what was written; the loop ends at the
    // stream's end or at the first error, including input that stops early.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        raw.append(chunk, sizeof chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return fail(std::string("corrupt gzip file: ") + (stream.msg ? stream.msg : zError(rc)));
    return raw;
}

std::string_view mime_for_path(std::string_view path)
{
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr std::array<Type, 18> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory, so "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string extension(path.substr(dot));
    // Lower-casing lets "/Logo.PNG" map to image/png, and rfind makes "/app.min.js" use ".js".
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& t : types)
        if (t.extension == extension)
            return t.mime;
    return "application/octet-stream";
}

} // namespace tarvex::config
