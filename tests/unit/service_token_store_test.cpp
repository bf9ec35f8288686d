#include "service/token_store.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvex::service;
namespace fs = std::filesystem;

namespace {

const fs::path app_dir = "Library/Application Support/com.tarvexvpn.app";

// A fresh HOME under /tmp for one test; restores HOME, the umask and the working directory.
struct HomeGuard {
    std::optional<std::string> saved_home;
    fs::path saved_cwd = fs::current_path();
    mode_t saved_umask = ::umask(022);
    fs::path home;

    HomeGuard()
    {
        if (const char* h = std::getenv("HOME"))
            saved_home = h;
        std::string pattern = "/tmp/tarvexvpn-home-XXXXXX";
        home = ::mkdtemp(pattern.data());
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeGuard()
    {
        fs::current_path(saved_cwd);
        if (saved_home)
            ::setenv("HOME", saved_home->c_str(), 1);
        else
            ::unsetenv("HOME");
        ::umask(saved_umask);
        fs::remove_all(home);
    }
};

mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string content_of(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

} // namespace

TEST(TokenStore, DirectoryFollowsHome)
{
    HomeGuard g;
    EXPECT_EQ(token_dir(), g.home / app_dir);
    ::setenv("HOME", "", 1);
    EXPECT_EQ(token_dir(), app_dir); // relative: resolved against the working directory
    ::unsetenv("HOME");
    EXPECT_EQ(token_dir(), fs::path("/tmp") / app_dir);
    ::setenv("HOME", "/home/\xff\xfe", 1); // not UTF-8
    EXPECT_EQ(token_dir(), fs::path("/tmp") / app_dir);
}

TEST(TokenStore, SaveCreatesOwnerOnlyDirectoriesAndFileWhateverTheUmask)
{
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0700}}) {
        HomeGuard g;
        ::umask(mask);
        ASSERT_TRUE(save_token("tok-1")) << "umask " << mask;
        EXPECT_EQ(content_of(g.home / app_dir / "auth_token"), "tok-1");
        EXPECT_EQ(mode_of(g.home / app_dir / "auth_token"), 0600u) << "umask " << mask;
        for (fs::path d = app_dir; !d.empty(); d = d.parent_path())
            EXPECT_EQ(mode_of(g.home / d), 0700u) << d << " umask " << mask;
    }
}

TEST(TokenStore, ExistingDirectoriesKeepTheirModesAndAWiderFileIsNarrowed)
{
    HomeGuard g;
    fs::create_directories(g.home / "Library");
    fs::permissions(g.home / "Library", fs::perms(0755));
    write_file(g.home / app_dir / "auth_token", "old-and-longer-token");
    fs::permissions(g.home / app_dir / "auth_token", fs::perms(0644));
    ASSERT_TRUE(save_token("new"));
    EXPECT_EQ(content_of(g.home / app_dir / "auth_token"), "new"); // truncated, not appended
    EXPECT_EQ(mode_of(g.home / app_dir / "auth_token"), 0600u);
    EXPECT_EQ(mode_of(g.home / "Library"), 0755u);
}

TEST(TokenStore, LoadTable)
{
    struct Case {
        std::optional<std::string> file; // nothing: no file
        std::optional<std::string> loaded;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"abc.def", "abc.def"},
        {"abc\n", "abc\n"},     // kept as read
        {" abc ", " abc "},
        {"токен", "токен"},
        {"ab\xff", std::nullopt}, // not UTF-8
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        HomeGuard g;
        if (c.file)
            write_file(g.home / app_dir / "auth_token", *c.file);
        EXPECT_EQ(load_token(), c.loaded);
    }
}

TEST(TokenStore, SaveLoadClearRoundTrip)
{
    HomeGuard g;
    clear_token(); // nothing there: silent
    ASSERT_TRUE(save_token("first-token"));
    ASSERT_TRUE(save_token("second"));
    EXPECT_EQ(load_token(), "second");
    clear_token();
    EXPECT_FALSE(fs::exists(g.home / app_dir / "auth_token"));
    EXPECT_EQ(load_token(), std::nullopt);
}

TEST(TokenStore, EmptyHomeUsesTheWorkingDirectory)
{
    HomeGuard g;
    fs::current_path(g.home);
    ::setenv("HOME", "", 1);
    ASSERT_TRUE(save_token("relative"));
    EXPECT_EQ(content_of(g.home / app_dir / "auth_token"), "relative");
    EXPECT_EQ(mode_of(g.home / app_dir), 0700u);
    EXPECT_EQ(load_token(), "relative");
    clear_token();
    EXPECT_FALSE(fs::exists(g.home / app_dir / "auth_token"));
}

TEST(TokenStore, SaveReportsTheSystemErrorAndWritesNothing)
{
    HomeGuard g;
    write_file(g.home / "Library", "a file where a directory belongs");
    auto r = save_token("tok");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(load_token(), std::nullopt);
}
