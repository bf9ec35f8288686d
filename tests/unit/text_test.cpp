/*
 * Checks that trimming strips the full Unicode white-space set from both ends but keeps inner
 * spaces, zero-width space and the byte-order mark. Also checks that lossy UTF-8 conversion keeps
 * valid text and replaces each byte of an invalid or cut-off sequence on its own.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

using tarvex::lossy_utf8;
using tarvex::trim_whitespace;

TEST(Text, TrimsTheUnicodeWhiteSpaceSet)
{
    const char* spaces[] = {" ", "\t", "\n", "\r", "\v", "\f", "\u0085", "\u00a0", "\u1680",
        "\u2000", "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    for (const char* s : spaces) {
        std::string text = std::string(s) + "x y" + s;
        EXPECT_EQ(trim_whitespace(text), "x y") << text;
    }
    // Not white space: zero-width space and the byte-order mark stay.
    EXPECT_EQ(trim_whitespace("\u200bx\ufeff"), "\u200bx\ufeff");
    EXPECT_EQ(trim_whitespace(" \u3000 "), "");
}

TEST(Text, LossyUtf8ReplacesInvalidBytes)
{
    EXPECT_EQ(lossy_utf8("ok \xd0\x9f"), "ok \xd0\x9f");
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(lossy_utf8("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"); // surrogate
}
