/*
 * Parses probe output. It looks for the UP flag in ifconfig text and reads the perl program's two
 * counters: it trims the text, splits it at Unicode white space, and reads each piece as an
 * unsigned 64-bit decimal.
 */
#include "vpn/macos/probe_output.hpp"

#include "common/text.hpp"

#include <string>
#include <vector>

namespace tarvex::vpn::macos {

// Prints the daemon's rx_bytes and tx_bytes as "rx tx", each 0 when the reply lacks it. It exits
// with status 1 and prints nothing when the socket cannot be opened.
const char transfer_program[] = "\n"
                                "                my $s=IO::Socket::UNIX->new(Peer=>\"/var/run/wireguard/utun99.sock\",Type=>SOCK_STREAM) or exit 1;\n"
                                "                $s->send(\"get=1\\n\\n\"); my $r; $s->recv($r,8192); $s->close();\n"
                                "                my ($rx,$tx) = (0,0);\n"
                                "                $rx = $1 if $r =~ /rx_bytes=(\\d+)/;\n"
                                "                $tx = $1 if $r =~ /tx_bytes=(\\d+)/;\n"
                                "                print \"$rx $tx\";\n"
                                "            ";

namespace {

// Length of the UTF-8 sequence starting with this byte (the text is already valid UTF-8).
std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    // Any lead byte of 0xF0 or above counts as four bytes. Continuation bytes never arrive here,
    // because each step skips a whole sequence.
    return 4;
}

// Splits at runs of Unicode white space (the set trim_whitespace knows).
std::vector<std::string_view> split_whitespace(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0, i = 0;
    bool in_piece = false;
    while (i < text.size()) {
        // The min keeps a sequence cut short at the end of the text within its bounds.
        std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        // A character is white space exactly when trimming it leaves nothing.
        bool space = trim_whitespace(text.substr(i, n)).empty();
        // The first space after a piece ends it; e.g. "12  34" gives "12" and "34".
        if (space && in_piece)
            pieces.push_back(text.substr(start, i - start));
        if (!space && !in_piece)
            start = i;
        in_piece = !space;
        i += n;
    }
    if (in_piece)
        pieces.push_back(text.substr(start));
    return pieces;
}

std::uint64_t counter_or_zero(std::string_view piece)
{
    if (piece.starts_with('+'))
        piece.remove_prefix(1);
    if (piece.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return 0;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Stops before a digit would push value past UINT64_MAX, so an overflowing piece becomes 0
        // and never wraps.
        if (value > (UINT64_MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

bool interface_listed_up(std::string_view ifconfig_output)
{
    // Any "UP" substring counts, including one inside a longer word such as LOWER_UP.
    return lossy_utf8(ifconfig_output).find("UP") != std::string::npos;
}

std::optional<WgTransfer> parse_transfer(std::string_view perl_output)
{
    std::string text = lossy_trimmed(perl_output);
    auto pieces = split_whitespace(text);
    // One or three pieces give no counters at all, whereas a malformed piece only becomes 0.
    if (pieces.size() != 2)
        return std::nullopt;
    return WgTransfer{counter_or_zero(pieces[0]), counter_or_zero(pieces[1])};
}

} // namespace tarvex::vpn::macos
