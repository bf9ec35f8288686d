/*
 * Encodes bytes as padded base64 and decodes it strictly. A table built at compile time maps each
 * byte to its 6-bit value or the invalid mark. base64_decode decodes every full quad but the last
 * itself, then hands the rest to decode_suffix, which checks padding, length and unused bits
 * before appending the final bytes.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace tarvex {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;
constexpr char pad = '=';

// Bytes outside the alphabet, '=' among them, keep the invalid mark, so one lookup both validates
// and decodes a symbol.
constexpr std::array<std::uint8_t, 256> make_table()
{
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = invalid;
    for (std::uint8_t i = 0; i < 64; i++)
        t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}
constexpr auto table = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte)
{
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// The last quad, which may be short or padded.
Status decode_suffix(std::string_view in, std::size_t start, std::string& out)
{
    std::uint8_t morsels[4] = {0, 0, 0, 0};
    std::size_t count = 0, padding = 0, first_padding = 0;
    unsigned char last_symbol = 0;
    for (std::size_t i = start; i < in.size(); i++) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (b == pad) {
            // Padding in the first two places of the quad leaves no whole byte, so "A===" fails at
            // offset start+1.
            if (i - start < 2)
                return fail(invalid_symbol(i, b));
            if (padding == 0)
                first_padding = i;
            padding++;
            continue;
        }
        // A symbol after padding is reported at the first '=', not at itself.
        if (padding > 0)
            return fail(invalid_symbol(first_padding, pad));
        if (table[b] == invalid)
            return fail(invalid_symbol(i, b));
        last_symbol = b;
        morsels[count++] = table[b];
    }
    // One lone symbol cannot make a byte: "QUJDQ" gives "Invalid input length: 5".
    if (!in.empty() && count < 2)
        return fail("Invalid input length: " + std::to_string(start + count));
    // Symbols and '=' must fill the quad exactly, so unpadded "QQ" fails here while "QQ==" passes.
    if ((padding + count) % 4 != 0)
        return fail("Invalid padding");

    std::size_t bytes = count * 6 / 8;
    std::uint32_t n = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20)
        | (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
    // Bits below the decoded bytes must be zero for a canonical form. For "QR==", bytes is 1 and
    // the mask keeps the low 24 bits; R's low four bits are set, so the last symbol is rejected.
    // bytes never exceeds 3, so the shift stays under 32.
    std::uint32_t unused = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
    if (count > 0 && (n & unused) != 0)
        return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset "
            + std::to_string(start + count - 1) + ".");
    for (std::size_t k = 0; k < bytes; k++)
        out.push_back(static_cast<char>((n >> (24 - 8 * k)) & 0xFF));
    return {};
}

} // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    // Three bytes, rounded up, become four symbols.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return std::uint32_t{static_cast<unsigned char>(bytes[k])}; };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(alphabet[(n >> s) & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 0)
        return out;
    // The missing bytes stay zero, so unused bits encode as zeros. One byte yields two symbols and
    // "==", two bytes yield three and "=".
    std::uint32_t n = at(i) << 16;
    if (rest == 2)
        n |= at(i + 1) << 8;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(n >> 6) & 63] : pad);
    out.push_back(pad);
    return out;
}

Result<std::string> base64_decode(std::string_view in)
{
    std::size_t rem = in.size() % 4;
    // A lone trailing symbol that is not even base64 is reported as such, not as a length.
    if (rem == 1) {
        unsigned char last = static_cast<unsigned char>(in.back());
        if (last != pad && table[last] == invalid)
            return fail(invalid_symbol(in.size() - 1, last));
    }
    // Every full quad but the last is decoded here; the last may carry padding.
    std::size_t body = in.size() - rem;
    // Only when the length is a multiple of four is the last full quad held back for
    // decode_suffix. For "QUJDRA==" the body shrinks from 8 to 4.
    if (rem == 0 && body >= 4)
        body -= 4;

    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; k++) {
            unsigned char b = static_cast<unsigned char>(in[i + k]);
            if (table[b] == invalid)
                return fail(invalid_symbol(i + k, b));
            n = (n << 6) | table[b];
        }
        out.push_back(static_cast<char>(n >> 16));
        out.push_back(static_cast<char>((n >> 8) & 0xFF));
        out.push_back(static_cast<char>(n & 0xFF));
    }
    if (auto s = decode_suffix(in, body, out); !s)
        return fail(s.error());
    return out;
}

} // namespace tarvex
