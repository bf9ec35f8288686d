/*
 * Byte-level UTF-8 helpers built on one sequence decoder: lossy_utf8 keeps each valid sequence and
 * replaces each bad byte, trim_whitespace steps over whole code points from each end, and
 * lossy_trimmed chains the two to read process output. shell_quote works on raw bytes and needs no
 * decoding.
 */
#include "common/text.hpp"

#include <cstdint>

namespace tarvex {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp)
{
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The lead byte picks the length, the smallest code point that length may encode, and its
    // payload bits; e.g. 0xC3 gives length 2, minimum 0x80, payload 0x03.
    if ((c & 0xE0) == 0xC0) { len = 2; min = 0x80; *cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; min = 0x800; *cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; min = 0x10000; *cp = c & 0x07; }
    else return 0;
    // A sequence cut off by the end of the input counts as invalid.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; k++) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        *cp = (*cp << 6) | (at(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and UTF-16
    // surrogates.
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
        return 0;
    return len;
}

bool is_unicode_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

} // namespace

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp;
        std::size_t n = utf8_sequence(bytes, i, &cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so each following byte is tried as a start; a trailing E2
            // 82 becomes two U+FFFD.
            i++;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::string_view trim_whitespace(std::string_view text)
{
    // Leading: walk forward over white-space code points.
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        std::size_t n = utf8_sequence(text, begin, &cp);
        // An invalid byte stops the trim like any visible character.
        if (n == 0 || !is_unicode_space(cp))
            break;
        begin += n;
    }
    // Trailing: find the start of each last code point and test it.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Backs over at most three continuation bytes, never before begin, to reach the presumed
        // lead byte.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            start--;
        char32_t cp;
        std::size_t n = utf8_sequence(text, start, &cp);
        // The sequence must end exactly at end; otherwise the tail is not one valid code point,
        // and it is kept.
        if (n != end - start || !is_unicode_space(cp))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string shell_quote(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string lossy_trimmed(std::string_view bytes)
{
    // The view points into lossy_utf8's temporary, so it is copied within this same expression.
    return std::string(trim_whitespace(lossy_utf8(bytes)));
}

} // namespace tarvex
