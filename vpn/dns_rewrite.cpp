#include "vpn/dns_rewrite.hpp"

#include "common/text.hpp"
#include "vpn/config_lines.hpp"

#include <optional>

namespace tarvex::vpn {

namespace {

std::optional<std::string> resolver_value(std::string_view provider, std::string_view custom_dns)
{
    if (provider == "cloudflare")
        return "1.1.1.1, 1.0.0.1";
    if (provider == "google")
        return "8.8.8.8, 8.8.4.4";
    if (provider == "adguard")
        return "94.140.14.14, 94.140.15.15";
    if (provider == "custom") {
        std::string_view trimmed = trim_whitespace(custom_dns);
        // A text spanning lines would write lines of its own into the configuration (a
        // second Endpoint or PrivateKey, say), so it counts as no choice, like a blank one.
        if (!trimmed.empty() && trimmed.find_first_of("\r\n") == std::string_view::npos)
            return std::string(trimmed);
    }
    return std::nullopt;
}

// The line without its leading white space.
std::string_view without_leading_space(std::string_view line)
{
    std::string_view trimmed = trim_whitespace(line);
    if (trimmed.empty())
        return {};
    return line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
}

// Only the prefix is tested, so "DNSServers = x" qualifies too.
bool is_dns_line(std::string_view line)
{
    std::string_view body = without_leading_space(line);
    return body.size() >= 3 && body.starts_with("DNS") && line.find('=') != std::string_view::npos;
}

} // namespace

std::string rewrite_dns_in_config(std::string_view config, std::string_view provider, std::string_view custom_dns)
{
    auto value = resolver_value(provider, custom_dns);
    if (!value)
        return std::string(config);

    std::string out;
    out.reserve(config.size() + value->size());
    bool rewritten = false;
    for (std::string_view line : config_lines(config)) {
        if (!rewritten && is_dns_line(line)) {
            out.append(line.substr(0, line.find('=')));
            out.append("= ");
            out.append(*value);
            out.push_back('\n');
            rewritten = true;
            continue;
        }
        out.append(line);
        out.push_back('\n');
    }
    return out;
}

} // namespace tarvex::vpn
