#pragma once
// Points libcurl's proxy look-up (the usual environment variables) at a test proxy for
// one test, and puts every one of those variables back when it ends.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tarvex::test {

class ScopedProxyEnvironment {
public:
    // https_proxy set to proxy_url; every other proxy variable cleared.
    explicit ScopedProxyEnvironment(const std::string& proxy_url)
    {
        for (const char* n : names)
            if (const char* v = std::getenv(n))
                saved_[n] = v;
        for (const char* n : names)
            ::unsetenv(n);
        ::setenv("https_proxy", proxy_url.c_str(), 1);
    }
    ~ScopedProxyEnvironment()
    {
        for (const char* n : names)
            ::unsetenv(n);
        for (const auto& [n, v] : saved_)
            ::setenv(n.c_str(), v.c_str(), 1);
    }
    ScopedProxyEnvironment(const ScopedProxyEnvironment&) = delete;
    ScopedProxyEnvironment& operator=(const ScopedProxyEnvironment&) = delete;

    void bypass(const std::string& hosts) { ::setenv("no_proxy", hosts.c_str(), 1); }

private:
    static constexpr const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "no_proxy", "NO_PROXY",
        "all_proxy", "ALL_PROXY"};
    std::map<std::string, std::string> saved_;
};

} // namespace tarvex::test
