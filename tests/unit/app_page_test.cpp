// The embedded page table: packing, lookup, fallback rules and MIME types.
#include "app/config/embedded_page.hpp"
#include "app/config/page_pack.hpp"

#include <zlib.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <deque>
#include <random>

namespace tarvex::config {
namespace {

// One file before packing: the path it is requested by and its raw bytes.
struct Source {
    std::string path;
    std::string body;
};

// A table built the way the generator builds one.
struct Table {
    // packed is filled completely before any entry is made, so the entries pair each path with the
    // compressed bytes at the same index.
    std::vector<std::string> packed;
    std::vector<EmbeddedFile> files;

    explicit Table(std::vector<Source> sources)
    {
        // Sorted by path, the order that GeneratedTableIsUsable expects of the compiled-in table.
        std::ranges::sort(sources, {}, &Source::path);
        packed.reserve(sources.size());
        for (const auto& s : sources)
            packed.push_back(deflate_bytes(s.body));
        for (std::size_t i = 0; i < sources.size(); ++i)
            files.push_back({paths.emplace_back(sources[i].path), mime_for_path(sources[i].path), sources[i].body.size(), packed[i]});
    }
    // Declared after files, but like every member it is built before the constructor body runs.
    std::deque<std::string> paths;
};

// The sample holds an entry page, a page reachable without ".html", hashed assets and binary bytes
// with zeros; the length 10 keeps the zeros that a plain C string would cut off.
Table sample()
{
    return Table({
        {"/index.html", "<!doctype html><p>entry</p>"},
        {"/about.html", "<p>about</p>"},
        {"/assets/index-3f2a.js", "console.log(1)"},
        {"/assets/index-9c1b.css", "body{}"},
        {"/assets/de-77aa.svg", "<svg/>"},
        {"/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    });
}

TEST(PagePack, RoundTripKeepsEveryByte)
{
    // A fixed seed gives the same random bytes on every run, and random data barely compresses.
    std::mt19937 rng(7);
    std::string random(70000, '\0');
    for (auto& c : random)
        c = static_cast<char>(rng());
    // Covers empty input, a single byte, a long run of one byte and incompressible data.
    for (const std::string& raw : {std::string(), std::string("a"), std::string(100000, 'x'), random}) {
        auto back = inflate_bytes(deflate_bytes(raw), raw.size());
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, raw);
    }
    // 100000 equal bytes must shrink below 1000, which shows the packing really compresses.
    EXPECT_LT(deflate_bytes(std::string(100000, 'x')).size(), 1000u);
}

TEST(PagePack, DamagedOrMislabelledStreamsFail)
{
    std::string packed = deflate_bytes("hello, page");
    // The expected size is part of the check, so an intact stream fails when the size given is too
    // small or too large.
    EXPECT_FALSE(inflate_bytes(packed, 5));
    EXPECT_FALSE(inflate_bytes(packed, 50));
    std::string damaged = packed;
    // Flips bits of the middle byte of an otherwise valid stream.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    EXPECT_FALSE(inflate_bytes(damaged, 11));
    // A stream cut three bytes short must fail, not return partial output.
    EXPECT_FALSE(inflate_bytes(packed.substr(0, packed.size() - 3), 11));
}

// Gzip members made the way the page build makes them (zlib's gzip wrapper).
std::string gzip(std::string_view raw)
{
    z_stream stream{};
    // Window bits of 16 + MAX_WBITS make zlib write a gzip header and trailer instead of its own
    // wrapper.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus some slack lets a single Z_FINISH call fit the whole output, which is then
    // trimmed to total_out.
    std::string out(deflateBound(&stream, static_cast<uLong>(raw.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(PagePack, GzipFilesComeBackPlain)
{
    // 50000 spaces make the SVG compress well, like the flag images the build ships gzipped.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + std::string(50000, ' ') + "</svg>";
    for (const std::string& raw : {std::string(), svg}) {
        std::string gz = gzip(raw);
        EXPECT_TRUE(is_gzip(gz));
        auto back = gunzip_bytes(gz);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, raw);
    }
    // Plain text and empty input are not taken for gzip.
    EXPECT_FALSE(is_gzip(svg));
    EXPECT_FALSE(is_gzip(""));
    std::string cut = gzip(svg);
    // Half a gzip member fails instead of yielding part of the file.
    EXPECT_FALSE(gunzip_bytes(cut.substr(0, cut.size() / 2)));
}

TEST(PagePack, MimeTypesByExtension)
{
    // Extensions match in any case, only the last one counts ("/archive.tar.gz"), a dot in a
    // folder name is no extension, and anything unknown falls back to application/octet-stream.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html"},
        {"/assets/index-3f2a.js", "text/javascript"},
        {"/assets/index-9c1b.css", "text/css"},
        {"/assets/de-77aa.svg", "image/svg+xml"},
        {"/logo.png", "image/png"},
        {"/LOGO.PNG", "image/png"},
        {"/fonts/inter.woff2", "font/woff2"},
        {"/manifest.json", "application/json"},
        {"/favicon.ico", "image/x-icon"},
        {"/README", "application/octet-stream"},
        {"/assets.v2/blob", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases)
        EXPECT_EQ(mime_for_path(path), mime) << path;
}

TEST(PageLookup, ResolvesExactThenHtmlThenEntry)
{
    Table t = sample();
    // Lookup strips "?" and "#" parts, tries the exact path, then the path with ".html", then the
    // entry page; a missing leading slash still matches, but case must match ("/ABOUT" gets the
    // entry page).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/assets/index-3f2a.js", "/assets/index-3f2a.js"},
        {"/assets/index-3f2a.js?v=2", "/assets/index-3f2a.js"},
        {"/logo.png#top", "/logo.png"},
        {"/about", "/about.html"},
        {"/about?x=1", "/about.html"},
        {"/favicon.svg", "/index.html"},
        {"/dashboard/servers", "/index.html"},
        {"/assets/", "/index.html"},
        {"/ABOUT", "/index.html"},
        {"about.html", "/about.html"},
    };
    for (const auto& [request, served] : cases) {
        const EmbeddedFile* f = resolve_page_path(t.files, request);
        ASSERT_NE(f, nullptr) << request;
        EXPECT_EQ(f->path, served) << request;
    }
}

TEST(PageLookup, LoadInflatesWithMime)
{
    Table t = sample();
    // Loading resolves the path, inflates the bytes and attaches the file's MIME type.
    auto css = load_page_file(t.files, "/assets/index-9c1b.css");
    ASSERT_TRUE(css);
    EXPECT_EQ(css->mime, "text/css");
    EXPECT_EQ(css->bytes, "body{}");
    auto png = load_page_file(t.files, "/logo.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->bytes.size(), 10u);
    // An unknown app route is served the entry page as HTML.
    auto deep = load_page_file(t.files, "/settings/split");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->mime, "text/html");
    EXPECT_EQ(deep->bytes, "<!doctype html><p>entry</p>");
}

TEST(PageLookup, WithoutEntryUnknownPathsFail)
{
    // A table without "/index.html" has no fallback, so unknown paths give nullptr, while known
    // paths still load.
    Table t(std::vector<Source>{{"/logo.png", "png"}});
    EXPECT_EQ(resolve_page_path(t.files, "/nothing"), nullptr);
    EXPECT_FALSE(load_page_file(t.files, "/nothing"));
    EXPECT_TRUE(load_page_file(t.files, "/logo.png"));
}

TEST(PageLookup, CorruptEntryIsAnErrorNotGarbage)
{
    Table t = sample();
    std::vector<EmbeddedFile> files = t.files;
    for (auto& f : files)
        if (f.path == "/index.html")
            f.size += 1;
    EXPECT_FALSE(load_page_file(files, "/"));
}

// The table compiled into the program: sorted, has the entry, and every file inflates.
TEST(EmbeddedPage, GeneratedTableIsUsable)
{
    // This is the table compiled into the program, not a sample.
    auto files = embedded_page_files();
    ASSERT_FALSE(files.empty());
    EXPECT_TRUE(std::ranges::is_sorted(files, {}, &EmbeddedFile::path));
    const EmbeddedFile* entry = resolve_page_path(files, "/");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, "/index.html");
    for (const auto& f : files) {
        auto raw = inflate_bytes(f.packed, f.size);
        ASSERT_TRUE(raw) << f.path;
        EXPECT_EQ(f.mime, mime_for_path(f.path));
        // Flags ship gzip-compressed in the built page; the program holds them plain.
        if (f.path.ends_with(".svg")) {
            // The SVG files must inflate to plain markup, not to a gzip stream.
            EXPECT_NE(raw->find("<svg"), std::string::npos) << f.path;
        }
    }
    auto html = load_page_file(files, "/index.html");
    ASSERT_TRUE(html);
    EXPECT_NE(html->bytes.find("<html"), std::string::npos);
}

} // namespace
} // namespace tarvex::config
