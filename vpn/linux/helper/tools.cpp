#include "vpn/linux/helper/tools.hpp"

#include "common/process.hpp"
#include "common/text.hpp"

#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <sstream>

namespace tarvex::vpn::linux_tunnel {

Status run_tool(const std::vector<std::string>& argv, std::string_view input)
{
    std::string shown;
    for (const auto& a : argv)
        shown += (shown.empty() ? "" : " ") + a;
    auto run = run_process(argv, input);
    if (!run)
        return fail(shown + ": " + run.error());
    if (exited_ok(*run))
        return {};
    std::string err = lossy_trimmed(run->err);
    return fail(shown + ": " + (err.empty() ? describe_exit(*run) : err));
}

bool tool_ok(const std::vector<std::string>& argv, std::string_view input)
{
    auto run = run_process(argv, input);
    return run && exited_ok(*run);
}

std::string tool_output(const std::vector<std::string>& argv)
{
    auto run = run_process(argv);
    if (!run || !exited_ok(*run))
        return {};
    return run->out;
}

std::string find_tool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string read_small_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_small_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

} // namespace tarvex::vpn::linux_tunnel
