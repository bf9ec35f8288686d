/*
 * Fills the four placeholders of the manifest pattern with compile-time platform names, the
 * running version and the bundle kind, then requires the result to be https. It also derives the
 * platform keys to look up in the manifest.
 */
#include "service/updater/address.hpp"

#include <utility>

namespace tarvex::service::updater {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // Each search resumes after the inserted value, so a value that itself contains the
    // placeholder is not expanded again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Both spellings of "{{name}}": literal and with the braces percent-encoded (either case).
void fill(std::string& text, std::string_view name, std::string_view value)
{
    const std::string n(name);
    for (auto [open, close] : {std::pair{"{{", "}}"}, std::pair{"%7B%7B", "%7D%7D"}, std::pair{"%7b%7b", "%7d%7d"}})
        replace_all(text, open + n + close, value);
}

bool starts_with_https(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); i++) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i])
            return false;
    }
    return true;
}

} // namespace

std::string_view target_name()
{
#if defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

std::string_view arch_name()
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

Result<std::string> manifest_url(std::string_view pattern, std::string_view current_version)
{
    std::string url(pattern);
    fill(url, "target", target_name());
    fill(url, "arch", arch_name());
    fill(url, "current_version", current_version);
    fill(url, "bundle_type", bundle_type);
    if (!starts_with_https(url))
        return fail("The configured updater endpoint must use the `https://` protocol.");
    return url;
}

std::vector<std::string> platform_keys()
{
    std::string target_arch = std::string(target_name()) + "-" + std::string(arch_name());
    // For a Linux x86_64 build this gives "linux-x86_64-app", then "linux-x86_64".
    return {target_arch + "-" + std::string(bundle_type), target_arch};
}

} // namespace tarvex::service::updater
