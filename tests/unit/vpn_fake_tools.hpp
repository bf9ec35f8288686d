#pragma once
// Tiny stand-ins for the system tools, in a temporary directory that becomes the whole
// PATH for the test: whatever the code starts is one of these or fails to start, so
// nothing on the machine is touched. Each stand-in appends its arguments to calls.log.
#include "common/process.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class FakeTools {
public:
    FakeTools()
    {
        char pattern[] = "/tmp/tarvex-vpn-fakes-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        const char* old = std::getenv("PATH");
        old_path_ = old ? old : "";
        ::setenv("PATH", dir_.c_str(), 1);
    }
    ~FakeTools()
    {
        ::setenv("PATH", old_path_.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // A /bin/sh script named name; $LOG is the call log.
    void add(const std::string& name, const std::string& body)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\nLOG='" << dir_ << "/calls.log'\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    // Appends "name arg1|arg2|" and a line feed to the call log, then runs rest.
    void add_logging(const std::string& name, const std::string& rest)
    {
        add(name, "{ printf '%s ' '" + name + "'; for a in \"$@\"; do printf '%s|' \"$a\"; done; echo; } >> \"$LOG\"\n" + rest);
    }

    std::string calls() const
    {
        std::ifstream in(dir_ + "/calls.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string old_path_;
};

// The SHA-256 of a file as lowercase hex (empty when it cannot be read): what a build fixes
// for the daemon, here for a stand-in.
inline std::string file_sha256(const std::string& path)
{
    auto digest = tarvex::run_process({"/usr/bin/sha256sum", path});
    return digest && digest->out.size() >= 64 ? digest->out.substr(0, 64) : "";
}
