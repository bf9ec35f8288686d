// tarvexvpn-helper: the only part of the Linux client that runs as root. It is started
// through pkexec (or "sudo -n") and reads exactly one request from its standard input,
// never from its command line or environment (see helper_request.hpp). Exit status 0 on
// success; otherwise one line "tarvexvpn-helper: <reason>" on standard error.
#include "vpn/linux/helper/state.hpp"
#include "vpn/linux/helper/tunnel.hpp"
#include "vpn/linux/helper_request.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvex;
using namespace tarvex::vpn::linux_tunnel;

namespace {

constexpr char tool_path[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

int refuse(const std::string& reason)
{
    std::fprintf(stderr, "tarvexvpn-helper: %s\n", reason.c_str());
    return 1;
}

// One more byte than a request may have, so an oversized one is seen as such.
std::string read_request()
{
    std::string text;
    char buf[1024];
    while (text.size() <= max_request_bytes) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace

int main()
{
    if (::geteuid() != 0)
        return refuse("must run as root");
    // Nothing of the caller's environment reaches the tools.
    ::clearenv();
    ::setenv("PATH", tool_path, 1);
    ::setenv("LC_ALL", "C", 1);
    ::umask(077);

    auto request = parse_request(read_request());
    if (!request)
        return refuse(request.error());
    // One helper at a time changes the machine: a recover started while an earlier "up"
    // still runs waits for it. The lock is on the helper's own file, so nothing is left
    // behind.
    int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (self < 0 || ::flock(self, LOCK_EX) != 0)
        return refuse("cannot take the helper's lock");
    switch (request->verb) {
    case Verb::up:
        if (auto s = tunnel_up(*request); !s)
            return refuse(s.error());
        return 0;
    case Verb::down:
        if (auto s = tunnel_down(); !s)
            return refuse(s.error());
        return 0;
    case Verb::recover:
        // Only what a crashed run left: a live tunnel with its record stays.
        if (record_exists() && read_record()["state"] == "up" && ::access("/sys/class/net/tarvex0", F_OK) == 0)
            return 0;
        if (auto s = tunnel_down(); !s)
            return refuse(s.error());
        return 0;
    case Verb::status:
        std::fputs(tunnel_status().c_str(), stdout);
        return 0;
    }
    return refuse("unknown verb");
}
