/*
 * Tests bundle_relative_path and unpack_bundle. bundle_relative_path drops the first path
 * component of an archive entry, tidies the rest and refuses absolute paths and any ".."
 * component. unpack_bundle extracts a gzip tar into a destination with the top-level directory
 * removed. The archives are built by make_tar_gz, so entry names can be anything, including ones a
 * normal tar tool would not write. The unpack tests check the extracted files and also that
 * nothing is written outside the destination.
 */
#include "service/updater/unpack.hpp"

#include "tests/updater/test_files.hpp"

#include <gtest/gtest.h>

using namespace tarvex::service::updater;
using namespace tarvex::test;
namespace fs = std::filesystem;
using E = TarEntry;

// Any top-level name is dropped, not only the expected one. A top-level name alone maps to an
// empty path, and empty or "." components disappear.
TEST(BundlePath, FirstComponentIsDropped)
{
    struct Case {
        const char* entry;
        const char* relative;
    } cases[] = {
        {"TarvexVPN.app", ""},
        {"TarvexVPN.app/", ""},
        {"TarvexVPN.app/Contents", "Contents"},
        {"TarvexVPN.app/Contents/MacOS/tarvex", "Contents/MacOS/tarvex"},
        {"TarvexVPN.app//Contents/./Info.plist", "Contents/Info.plist"},
        {"Other.app/Contents/", "Contents"},
    };
    for (const auto& c : cases) {
        auto r = bundle_relative_path(c.entry);
        ASSERT_TRUE(r) << c.entry;
        EXPECT_EQ(*r, c.relative) << c.entry;
    }
}

TEST(BundlePath, AbsoluteAndParentPathsAreRefused)
{
    // A ".." component is refused even where it would stay inside, as in a/../b. The error quotes
    // the entry exactly as given.
    for (auto entry : {"/etc/passwd", "/TarvexVPN.app/Contents", "../x", "TarvexVPN.app/../../x",
             "TarvexVPN.app/Contents/..", "TarvexVPN.app/a/../b", ".."}) {
        auto r = bundle_relative_path(entry);
        ASSERT_FALSE(r) << entry;
        EXPECT_EQ(r.error(), std::string("The update archive contains an unsafe path: ") + entry);
    }
}

TEST(Unpack, ContentModesAndLinksArrive)
{
    TempDir dir;
    auto archive = make_tar_gz({
        {"TarvexVPN.app/", E::directory, "", 0755},
        {"TarvexVPN.app/Contents/", E::directory, "", 0755},
        {"TarvexVPN.app/Contents/MacOS/", E::directory, "", 0755},
        {"TarvexVPN.app/Contents/MacOS/tarvex", E::file, "#!/bin/sh\necho new\n", 0755},
        {"TarvexVPN.app/Contents/Info.plist", E::file, "<plist/>", 0644},
        {"TarvexVPN.app/Contents/Current", E::symlink, "MacOS", 0777},
        {"TarvexVPN.app/Contents/Info.copy", E::hardlink, "TarvexVPN.app/Contents/Info.plist", 0644},
    });
    // The hard link target is an archive path, including the top-level name, yet it must resolve
    // to the extracted file.
    auto ok = unpack_bundle(archive, dir.path);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_file(dir.path / "Contents/MacOS/tarvex"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_file(dir.path / "Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(read_file(dir.path / "Contents/Info.copy"), "<plist/>");
    EXPECT_EQ(fs::read_symlink(dir.path / "Contents/Current"), "MacOS");
    auto perms = fs::status(dir.path / "Contents/MacOS/tarvex").permissions();
    // Mode 0755 on the executable must survive extraction, at least for the owner.
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(dir.path / "TarvexVPN.app"));
}

TEST(Unpack, UnsafeArchivesAreRefusedAndNothingLandsOutside)
{
    TempDir outer;
    // The destination sits three levels below outer, so "../../../" from it reaches outer itself.
    auto dest = outer.path / "a" / "b" / "dest";
    auto outside = outer.path / "outside";
    fs::create_directories(outside);
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
    } cases[] = {
        {"parent path", {{"TarvexVPN.app/ok", E::file, "ok"}, {"TarvexVPN.app/../../../escaped", E::file, "x"}}},
        {"leading parent", {{"../../../escaped", E::file, "x"}}},
        {"absolute path", {{(outer.path / "escaped").string(), E::file, "x"}}},
        {"hard link out", {{"TarvexVPN.app/h", E::hardlink, "../../../outside/target"}}},
        {"through a symlink",
            {{"TarvexVPN.app/link", E::symlink, outside.string(), 0777}, {"TarvexVPN.app/link/escaped", E::file, "x"}}},
        {"through a relative symlink",
            {{"TarvexVPN.app/up", E::symlink, "../../..", 0777}, {"TarvexVPN.app/up/escaped", E::file, "x"}}},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh, empty destination, so a partial extraction from one case
        // cannot affect the next.
        fs::remove_all(dest);
        fs::create_directories(dest);
        auto ok = unpack_bundle(make_tar_gz(c.entries), dest);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(fs::exists(outer.path / "escaped")) << c.name;
        EXPECT_FALSE(fs::exists(outer.path / "a" / "escaped")) << c.name;
        EXPECT_FALSE(fs::exists(outside / "escaped")) << c.name;
        // Checks that nothing at all is written into outside, which also catches escapes under
        // other names.
        EXPECT_TRUE(fs::is_empty(outside)) << c.name;
    }
}

TEST(Unpack, NotAnArchive)
{
    TempDir dir;
    // The input is not gzip data. Besides the error prefix, the destination must stay empty.
    auto ok = unpack_bundle("plain text, not gzip", dir.path);
    ASSERT_FALSE(ok);
    EXPECT_TRUE(ok.error().starts_with("Failed to unpack the update: ")) << ok.error();
    EXPECT_TRUE(fs::is_empty(dir.path));
}
