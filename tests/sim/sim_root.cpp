// The simulated macOS's way up to root: what the real sudo and the administrator dialog
// get from being set-user-ID programs. Installed set-user-ID root only inside a test's
// private mount namespace (see isolation.cpp), it runs one of two fixed root-side
// stand-ins from the read-only source mount, with the environment those programs give:
//
//   sim-root sudo ARGS...       tools/libexec/sudo: env_reset, PATH = secure_path,
//                               SUDO_USER/SUDO_UID/SUDO_GID of the caller
//   sim-root osascript ARGS...  tools/libexec/osascript: the dialog's fixed PATH
//
// Both PATHs are the system's folders with the stand-ins first: on a Mac the tools the
// scripts call (route, pfctl, the BSD pkill, ...) live in exactly those folders.
// The stand-ins' own wiring (TARVEX_SIM_*) is kept: it is the simulator, not the machine.
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char source[] = "/run/tarvex-sim-source";

std::string name_of(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "sudo") != 0 && std::strcmp(argv[1], "osascript") != 0)) {
        std::fprintf(stderr, "usage: sim-root sudo|osascript ARGS...\n");
        return 2;
    }
    const bool sudo = std::strcmp(argv[1], "sudo") == 0;
    const uid_t caller_uid = ::getuid();
    const gid_t caller_gid = ::getgid();
    if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
        std::perror("sim-root: becoming root");
        return 1;
    }

    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, "TARVEX_SIM_", 11) == 0)
            env.emplace_back(*e);
    env.emplace_back("USER=root");
    env.emplace_back("LOGNAME=root");
    env.emplace_back("SHELL=/bin/sh");
    if (sudo) {
        env.emplace_back(std::string("PATH=") + source + "/tools/bin:/usr/bin:/bin:/usr/sbin:/sbin");
        env.emplace_back("HOME=/root");
        env.emplace_back("SUDO_USER=" + name_of(caller_uid));
        env.emplace_back("SUDO_UID=" + std::to_string(caller_uid));
        env.emplace_back("SUDO_GID=" + std::to_string(caller_gid));
    } else {
        // The dialog's fixed PATH; the stand-ins play the Mac's own tools in those folders.
        env.emplace_back(std::string("PATH=") + source + "/tools/bin:/usr/bin:/bin:/usr/sbin:/sbin");
        env.emplace_back("SIM_DIALOG_USER=" + name_of(caller_uid));
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string program = std::string(source) + "/tools/libexec/" + argv[1];
    std::vector<char*> args{const_cast<char*>(program.c_str())};
    for (int i = 2; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execve(program.c_str(), args.data(), envp.data());
    std::perror(program.c_str());
    return 127;
}
