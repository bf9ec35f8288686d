#pragma once
// Small text helpers shared by the modules.
#include <string>
#include <string_view>

namespace tarvex {

// Bytes as text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Trims Unicode white space (ASCII space, tab, line breaks, vertical tab, form feed,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// at both ends of UTF-8 text.
std::string_view trim_whitespace(std::string_view text);

// 'text' for a POSIX shell, each ' written as '\'': every byte stays data.
std::string shell_quote(std::string_view text);

// lossy_utf8, then trimmed: how process output is read.
std::string lossy_trimmed(std::string_view bytes);

} // namespace tarvex
