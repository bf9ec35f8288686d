/*
 * Tests where the auth token file lives and how it is saved, loaded and cleared, with each test in
 * its own temporary HOME. The directory follows HOME and falls back to /tmp when HOME is unset or
 * not UTF-8. Saving must create owner-only directories and a 0600 file whatever the umask, and
 * must leave the modes of existing directories alone. The fault tests run in a forked child with a
 * private mount namespace, where they fill or freeze the home with tmpfs and bind mounts. The
 * child reports back through a pipe whether a failed save kept the old token and left no stray
 * file.
 */
#include "service/token_store.hpp"

#include <cstdlib>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvex::service;
namespace fs = std::filesystem;

namespace {

// App directory relative to HOME; the token file is auth_token inside it.
const fs::path app_dir = "Library/Application Support/com.tarvexvpn.app";

// A fresh HOME under /tmp for one test; restores HOME, the umask and the working directory.
struct HomeGuard {
    // Holds nullopt when HOME was unset, so the destructor unsets it instead of setting it empty.
    std::optional<std::string> saved_home;
    fs::path saved_cwd = fs::current_path();
    // Building the guard sets a known umask of 022 and keeps the previous one for the destructor.
    mode_t saved_umask = ::umask(022);
    fs::path home;

    HomeGuard()
    {
        if (const char* h = std::getenv("HOME"))
            saved_home = h;
        // mkdtemp fills in the X's in place, so the pattern must be a writable buffer.
        std::string pattern = "/tmp/tarvexvpn-home-XXXXXX";
        home = ::mkdtemp(pattern.data());
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeGuard()
    {
        // The working directory is restored first, since a test may have moved into home, which is
        // removed below.
        fs::current_path(saved_cwd);
        if (saved_home)
            ::setenv("HOME", saved_home->c_str(), 1);
        else
            ::unsetenv("HOME");
        ::umask(saved_umask);
        fs::remove_all(home);
    }
};

// Returns the permission bits, including setuid, setgid and sticky, without the file type. A
// failed stat is reported and gives 0.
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

// Creates the parent directories, so a test can plant a file where save_token would later write.
void write_file(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

} // namespace

// An empty HOME gives a relative path. An unset HOME and a HOME that is not UTF-8 both fall back
// to /tmp.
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
    // The masks are none, the usual one, one closing group and others, and one that would deny
    // even the owner. The expected modes therefore cannot depend on the umask.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0700}}) {
        HomeGuard g;
        ::umask(mask);
        ASSERT_TRUE(save_token("tok-1")) << "umask " << mask;
        EXPECT_EQ(content_of(g.home / app_dir / "auth_token"), "tok-1");
        EXPECT_EQ(mode_of(g.home / app_dir / "auth_token"), 0600u) << "umask " << mask;
        // Walks from the app directory up through Library, checking every level that was created
        // under home.
        for (fs::path d = app_dir; !d.empty(); d = d.parent_path())
            EXPECT_EQ(mode_of(g.home / d), 0700u) << d << " umask " << mask;
    }
}

// Library exists at 0755 before the save and must keep that mode. The existing 0644 token, longer
// than the new one, must end at 0600 holding only the new text.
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

// An empty file counts as no token and invalid UTF-8 is rejected. Any other bytes come back
// exactly as stored, including newlines, spaces and NUL.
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

// Clearing a missing token is silent. A second save replaces the first, and after a clear the file
// is gone and loading gives nullopt.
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

// With HOME empty, the relative app path resolves against the working directory, which is set to
// the temporary home here.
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

// A regular file at Library blocks the directory from being created. The save must return a
// non-empty error, and nothing must load afterwards.
TEST(TokenStore, SaveReportsTheSystemErrorAndWritesNothing)
{
    HomeGuard g;
    write_file(g.home / "Library", "a file where a directory belongs");
    auto r = save_token("tok");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(load_token(), std::nullopt);
}

namespace {

// Runs scenario in a child process with its own mount namespace, where it may mount over
// the test's home without the machine seeing it. The child's answer comes back through a
// pipe as "ok" or the first thing that went wrong. Empty: the namespace cannot be made
// here (not root, or no mount rights), and the caller skips.
std::optional<std::string> in_private_mounts(const std::function<std::string()>& scenario)
{
    // The namespace is attempted only as root; otherwise the caller is told to skip.
    if (::geteuid() != 0)
        return std::nullopt;
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer = "no namespace";
        // After unshare, making / recursively private keeps the scenario's mounts from spreading
        // back to the machine.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            answer = scenario();
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so reads end with EOF once the child exits.
    std::string answer;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's sentinel for a failed unshare or remount becomes nullopt, so the test skips
    // instead of failing.
    if (answer == "no namespace")
        return std::nullopt;
    return answer;
}

// Returns a description of the first failed check, or ok, to be sent through the pipe. The save
// must fail with exactly the given system text, the old token must still load, and the token
// directory must hold nothing but auth_token.
std::string expect_old_token_kept(const std::string& new_token, const std::string& error_text)
{
    auto r = save_token(new_token);
    if (r)
        return "the save succeeded";
    if (r.error() != error_text)
        return "error text: " + r.error();
    if (load_token() != "old-token")
        return "the old token is gone: " + load_token().value_or("(nothing)");
    for (const auto& entry : fs::directory_iterator(token_dir()))
        if (entry.path().filename() != "auth_token")
            return "left behind: " + entry.path().string();
    return "ok";
}

} // namespace

// A disk that fills up while the token is written: the save fails with the system's text
// and the old token stays whole (it is replaced only by a completely written file).
TEST(TokenStoreFaults, FullDiskKeepsTheOldToken)
{
    HomeGuard g;
    // A 64k tmpfs is mounted over home. The first save fits, then 4096-byte blocks are written
    // until a write or flush fails, leaving no room for a 16384-byte token.
    auto answer = in_private_mounts([&]() -> std::string {
        if (::mount("tmpfs", g.home.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            return "mount tmpfs: " + std::string(std::strerror(errno));
        if (!save_token("old-token"))
            return "first save failed";
        std::ofstream filler(g.home / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
        return expect_old_token_kept(std::string(16384, 't'), std::strerror(ENOSPC));
    });
    if (!answer)
        GTEST_SKIP() << "needs root and a private mount namespace (unshare) to fill a small tmpfs";
    EXPECT_EQ(*answer, "ok");
}

// A home that became read-only: the save fails with the system's text, the old token stays.
TEST(TokenStoreFaults, ReadOnlyHomeKeepsTheOldToken)
{
    HomeGuard g;
    // The old token is saved first. Then home is bind-mounted onto itself and remounted read-only,
    // so the second save meets EROFS.
    auto answer = in_private_mounts([&]() -> std::string {
        if (!save_token("old-token"))
            return "first save failed";
        if (::mount(g.home.c_str(), g.home.c_str(), nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, g.home.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return "read-only bind mount: " + std::string(std::strerror(errno));
        return expect_old_token_kept("new-token", std::strerror(EROFS));
    });
    if (!answer)
        GTEST_SKIP() << "needs root and a private mount namespace (unshare) for a read-only bind mount";
    EXPECT_EQ(*answer, "ok");
}
