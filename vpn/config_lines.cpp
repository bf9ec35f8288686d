/*
 * Returns views into the caller's text, so the lines are valid only while that buffer lives.
 */
#include "vpn/config_lines.hpp"

namespace tarvex::vpn {

std::vector<std::string_view> config_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // An empty text gives no lines, and "a\n" gives just "a", with no empty line after it.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        // A "\r" is removed only before a "\n": "a\r\nb\r" gives "a" and "b\r".
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace tarvex::vpn
