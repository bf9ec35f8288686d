/*
 * Checks the Base64 encoder and decoder on round trips for every input length remainder, on known
 * encodings and on the decoder's exact error texts. Errors name the byte value and offset of the
 * first bad character, or a length or padding fault.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

using tarvex::base64_decode;
using tarvex::base64_encode;

TEST(Base64, RoundTripsEveryRemainder)
{
    // Lengths 0 to 6 cover each remainder modulo 3 twice; the last input carries a zero byte and a
    // high byte.
    for (std::string s : std::initializer_list<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
        auto d = base64_decode(base64_encode(s));
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(*d, s);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
}

TEST(Base64, DecoderErrorTexts)
{
    struct Case {
        const char* input;
        const char* error;
    };
    // Symbols are checked before length: valid symbols with length remainder 1 report the length,
    // remainders 2 and 3 report padding, and "=" anywhere but the final two positions of the last
    // quad is a bad symbol.
    const Case cases[] = {
        {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
        {"Zm9vYmF", "Invalid padding"},                  // a key without its trailing "="
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm9vY\n", "Invalid symbol 10, offset 5."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},   // non-zero trailing bits
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},    // padding before the last quad
        {"Z===", "Invalid symbol 61, offset 1."},
        {"Zm=v", "Invalid symbol 61, offset 2."},        // symbol after padding
        {"Zm9vYg=", "Invalid padding"},
        {"====", "Invalid symbol 61, offset 0."},
        {" Zm8=", "Invalid symbol 32, offset 0."},
    };
    for (const auto& c : cases) {
        auto d = base64_decode(c.input);
        ASSERT_FALSE(d) << c.input;
        EXPECT_EQ(d.error(), c.error) << c.input;
    }
}

TEST(Base64, ThreeZeroBytes)
{
    // "AAAA" decodes to three zero bytes, and empty input decodes to an empty string.
    auto d = base64_decode("AAAA");
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, std::string(3, '\0'));
    EXPECT_EQ(base64_decode("").value(), "");
}
