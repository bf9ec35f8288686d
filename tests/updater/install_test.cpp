/*
 * Tests bundle replacement on macOS and how a Linux program's install is classified. The quoting
 * helpers feed privileged_swap_command, which is run under bash with hostile path names to show
 * the paths reach it only as data. swap_bundle and install_bundle run against small bundles in
 * temporary directories. TMPDIR is pointed at a test directory so any leftover unpacked files can
 * be seen. The last test maps program paths to a LinuxInstall kind and checks the name of the
 * directory kept from the previous version.
 */
#include "service/updater/install.hpp"

#include "common/process.hpp"
#include "service/updater/directory_install.hpp"
#include "tests/updater/test_files.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace tarvex::service::updater;
using namespace tarvex::test;
namespace fs = std::filesystem;
using E = TarEntry;

namespace {

// A fake installed bundle with one file that says which version it is.
void make_bundle(const fs::path& bundle, const std::string& version)
{
    // Tests tell the old bundle from the new one only by the text in Contents/version.
    fs::create_directories(bundle / "Contents/MacOS");
    write_file(bundle / "Contents/version", version);
}

std::string new_bundle_archive()
{
    // A trailing slash makes an entry a directory. The program gets mode 0755 so the new bundle
    // holds something runnable.
    return make_tar_gz({
        {"TarvexVPN.app/", E::directory, "", 0755},
        {"TarvexVPN.app/Contents/", E::directory, "", 0755},
        {"TarvexVPN.app/Contents/version", E::file, "new"},
        {"TarvexVPN.app/Contents/MacOS/tarvex", E::file, "#!/bin/sh\n", 0755},
    });
}

// Points the system temp directory at a directory of the test, to see what is left there.
struct ScopedTmpdir {
    explicit ScopedTmpdir(const fs::path& dir)
    {
        // The old value is saved only if TMPDIR was set. A TMPDIR that was set but empty is
        // therefore unset, not restored, by the destructor.
        if (const char* old = std::getenv("TMPDIR"))
            saved = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpdir()
    {
        if (saved.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", saved.c_str(), 1);
    }
    std::string saved;
};

} // namespace

TEST(Quoting, ShellAndAppleScript)
{
    EXPECT_EQ(shell_quote("/Applications/Tarvex VPN.app"), "'/Applications/Tarvex VPN.app'");
    // A single quote cannot appear inside single quotes, so it is closed, escaped and reopened:
    // it's becomes 'it'\''s'.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote(""), "''");
    // AppleScript string literals escape both double quotes and backslashes with a backslash.
    EXPECT_EQ(applescript_string(R"(say "hi" \ bye)"), R"("say \"hi\" \\ bye")");
    EXPECT_EQ(administrator_script("true"), "do shell script \"true\" with administrator privileges");
}

TEST(PrivilegedCommand, PathsStayDataUnderAShell)
{
    TempDir dir;
    // The name mixes quotes, command substitution, backticks, a variable, a command separator and
    // a trailing backslash. If any of them were parsed as syntax, pwned would be created or the
    // wrong paths moved.
    const std::string odd = "it's a \"$(touch pwned)\" `id` $HOME; rm -rf x \\ ";
    auto bundle = dir.path / (odd + "TarvexVPN.app");
    auto unpacked = dir.path / ("new " + odd);
    auto aside = dir.path / ("aside " + odd);
    fs::create_directories(aside);
    make_bundle(bundle, "old");
    make_bundle(unpacked, "new");

    // bash -c plays the part of the privileged shell. Success means the new bundle is in place,
    // the unpacked copy is gone and nothing is left in aside.
    auto run = tarvex::run_process({"bash", "-c", privileged_swap_command(bundle, unpacked, aside)}, {});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(read_file(bundle / "Contents/version"), "new");
    EXPECT_FALSE(fs::exists(unpacked));
    EXPECT_TRUE(fs::is_empty(aside));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(dir.path / "pwned"));
}

TEST(PrivilegedCommand, FailedSecondMovePutsTheOldBundleBack)
{
    TempDir dir;
    auto bundle = dir.path / "TarvexVPN.app";
    auto aside = dir.path / "aside";
    fs::create_directories(aside);
    make_bundle(bundle, "old");

    // The unpacked path does not exist, so the second move fails after the old bundle went aside.
    // The command must exit nonzero having moved the old bundle back.
    auto run = tarvex::run_process({"bash", "-c", privileged_swap_command(bundle, dir.path / "missing", aside)});
    ASSERT_TRUE(run);
    EXPECT_NE(run->exit_code, 0);
    EXPECT_EQ(read_file(bundle / "Contents/version"), "old");
    EXPECT_TRUE(fs::is_empty(aside));
}

TEST(Swap, MovesTheOldAsideAndTheNewIntoPlace)
{
    TempDir dir;
    auto bundle = dir.path / "TarvexVPN.app";
    make_bundle(bundle, "old");
    make_bundle(dir.path / "new", "new");
    fs::create_directories(dir.path / "aside");
    // On success the old bundle is left inside the aside directory under its own name.
    EXPECT_EQ(swap_bundle(bundle, dir.path / "new", dir.path / "aside"), SwapOutcome::done);
    EXPECT_EQ(read_file(bundle / "Contents/version"), "new");
    EXPECT_EQ(read_file(dir.path / "aside/TarvexVPN.app/Contents/version"), "old");
}

TEST(Swap, OldBundleReturnsWhenTheNewCannotBeMoved)
{
    TempDir dir;
    auto bundle = dir.path / "TarvexVPN.app";
    make_bundle(bundle, "old");
    fs::create_directories(dir.path / "aside");
    // The failed second move returns the old bundle, so aside ends up empty again.
    EXPECT_EQ(swap_bundle(bundle, dir.path / "missing", dir.path / "aside"), SwapOutcome::failed);
    EXPECT_EQ(read_file(bundle / "Contents/version"), "old");
    EXPECT_TRUE(fs::is_empty(dir.path / "aside"));
}

TEST(Swap, MissingInstalledBundle)
{
    TempDir dir;
    make_bundle(dir.path / "new", "new");
    fs::create_directories(dir.path / "aside");
    // With no installed bundle to move aside, the swap fails and the new bundle is not moved.
    EXPECT_EQ(swap_bundle(dir.path / "TarvexVPN.app", dir.path / "new", dir.path / "aside"), SwapOutcome::failed);
    EXPECT_TRUE(fs::exists(dir.path / "new/Contents/version"));
}

TEST(Install, ReplacesTheBundleAndCleansUp)
{
    TempDir apps, tmp;
    ScopedTmpdir scoped(tmp.path);
    auto bundle = apps.path / "TarvexVPN.app";
    make_bundle(bundle, "old");
    write_file(bundle / "Contents/only-in-old", "x");

    // The bundle is replaced whole, not merged: a file that only the old bundle had must
    // disappear. Neither the temporary directory nor the applications directory may keep the
    // unpacked or the old copy.
    auto ok = install_bundle(new_bundle_archive(), bundle);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_file(bundle / "Contents/version"), "new");
    EXPECT_FALSE(fs::exists(bundle / "Contents/only-in-old"));
    EXPECT_TRUE(fs::exists(bundle / "Contents/MacOS/tarvex"));
    EXPECT_TRUE(fs::is_empty(tmp.path));
    // Only the bundle is left beside it: the old one is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps.path), fs::directory_iterator()), 1);
}

TEST(Install, RefusedArchiveLeavesEverythingAsItWas)
{
    TempDir apps, tmp;
    ScopedTmpdir scoped(tmp.path);
    auto bundle = apps.path / "TarvexVPN.app";
    make_bundle(bundle, "old");
    // A path that climbs out of the bundle through .. and bytes that are not a gzip tar are both
    // refused before anything is moved.
    for (const auto& archive : {make_tar_gz({{"TarvexVPN.app/../../evil", E::file, "x"}}), std::string("garbage")}) {
        auto ok = install_bundle(archive, bundle);
        ASSERT_FALSE(ok);
        EXPECT_EQ(read_file(bundle / "Contents/version"), "old");
        EXPECT_TRUE(fs::is_empty(tmp.path));
        EXPECT_EQ(std::distance(fs::directory_iterator(apps.path), fs::directory_iterator()), 1);
    }
}

TEST(Install, MissingBundle)
{
    TempDir apps, tmp;
    ScopedTmpdir scoped(tmp.path);
    // With no installed bundle the error is move_failed, and the unpacked copy must still be
    // removed from the temporary directory.
    auto ok = install_bundle(new_bundle_archive(), apps.path / "TarvexVPN.app");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), move_failed);
    EXPECT_TRUE(fs::is_empty(tmp.path));
    EXPECT_TRUE(fs::is_empty(apps.path));
}

// ---- Linux: which programs are updated in place ----

TEST(LinuxInstall, DecidedByWhereTheProgramLives)
{
    TempDir dir;
    fs::create_directories(dir.path / "release");
    // Only release holds the marker file, so a program there is own_directory, while one in build
    // is elsewhere.
    write_file(dir.path / "release" / directory_marker, "");
    fs::create_directories(dir.path / "build");
    struct Case {
        fs::path program;
        LinuxInstall expected;
    } cases[] = {
        {"/usr/bin/tarvexvpn", LinuxInstall::package_manager},
        {"/usr/lib/tarvexvpn/tarvexvpn", LinuxInstall::package_manager},
        {"/usr/local/bin/tarvexvpn", LinuxInstall::elsewhere},
        {"/usrx/bin/tarvexvpn", LinuxInstall::elsewhere},
        {"/usr/../opt/tarvexvpn", LinuxInstall::elsewhere},
        {dir.path / "release/tarvexvpn", LinuxInstall::own_directory},
        {dir.path / "build/tarvexvpn", LinuxInstall::elsewhere},
    };
    // Only paths under /usr/bin and /usr/lib count as package_manager. /usr/local, a lookalike
    // prefix and a path that leaves /usr through .. do not.
    for (const auto& c : cases)
        EXPECT_EQ(linux_install_of(c.program), c.expected) << c.program;
    // The previous version's directory is a hidden sibling: a dot, the directory's name and the
    // .tarvexvpn-previous suffix.
    EXPECT_EQ(previous_directory("/home/u/TarvexVPN"), "/home/u/.TarvexVPN.tarvexvpn-previous");
}
