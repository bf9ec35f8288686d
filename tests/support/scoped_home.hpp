#pragma once
// Gives one test a fresh HOME under /tmp and puts back HOME, the working directory and
// the umask when it ends, so tests that move them leave nothing behind.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace tarvex::test {

class ScopedHome {
public:
    ScopedHome()
    {
        if (const char* h = std::getenv("HOME"))
            saved_home_ = h;
        std::string pattern = "/tmp/tarvexvpn-home-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a home directory");
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
    }
    ~ScopedHome()
    {
        std::error_code ignored;
        std::filesystem::current_path(saved_cwd_, ignored);
        if (saved_home_)
            ::setenv("HOME", saved_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
        ::umask(saved_umask_);
        std::filesystem::remove_all(home_, ignored);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::filesystem::path& path() const { return home_; }
    // Where the token file lands under this home.
    std::filesystem::path token_file() const
    {
        return home_ / "Library/Application Support/com.tarvexvpn.app/auth_token";
    }

private:
    std::optional<std::string> saved_home_;
    std::filesystem::path saved_cwd_ = std::filesystem::current_path();
    mode_t saved_umask_ = ::umask(022);
    std::filesystem::path home_;
};

} // namespace tarvex::test
