/*
 * Tests three text steps on WireGuard configurations: splitting into lines, replacing the DNS
 * value with a provider's servers, and parsing fields and converting a base64 key to hex.
 * Splitting treats LF and CRLF as terminators. DNS rewriting changes only the first line that,
 * after leading white space, starts with DNS and holds an =. With no usable servers the input
 * comes back byte for byte; otherwise every line is written out again ending in LF. Parsing keeps
 * the last value of each key, needs non-empty PrivateKey, PublicKey and Endpoint, and reports one
 * fixed text on failure.
 */
#include "vpn/config_lines.hpp"
#include "vpn/dns_rewrite.hpp"
#include "vpn/wg_config.hpp"

#include <gtest/gtest.h>

using namespace tarvex::vpn;

namespace {

// A complete two-section configuration. Its Address, DNS, PublicKey and Endpoint values are the
// ones the parse test expects.
const char sample[] =
    "[Interface]\n"
    "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "Address = 10.8.0.2/32\n"
    "DNS = 10.8.0.1\n"
    "\n"
    "[Peer]\n"
    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 10.0.0.0/8\n"
    "Endpoint = 198.18.0.2:51820\n"
    "PersistentKeepalive = 15\n";

} // namespace

// The last line needs no terminator, and a trailing terminator adds no empty line. A CR counts
// only as part of a CRLF pair, so a lone CR or an extra CR stays in the text.
TEST(ConfigLines, SplittingTable)
{
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r", {"a\r"}},          // no "\n": the "\r" stays in the line
        {"a\r\r\n", {"a\r"}},      // only the "\r" right before "\n" is the terminator
        {"\r\n\r\n", {"", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config_lines(c.text), c.lines) << testing::PrintToString(std::string(c.text));
}

TEST(RewriteDns, Table)
{
    struct Case {
        const char* name;
        std::string_view config, provider, custom, expected;
    };
    const Case cases[] = {
        {"google", "DNS = 10.8.0.1\n", "google", "", "DNS = 8.8.8.8, 8.8.4.4\n"},
        {"adguard, indented, no space", "  DNS=10.8.0.1\n", "adguard", "", "  DNS= 94.140.14.14, 94.140.15.15\n"},
        {"cloudflare: only the first of two", "DNS = a\nDNS = b\n", "cloudflare", "", "DNS = 1.1.1.1, 1.0.0.1\nDNS = b\n"},
        {"custom is trimmed", "DNS = 1\n", "custom", " \t9.9.9.9, 149.112.112.112\u3000\n", "DNS = 9.9.9.9, 149.112.112.112\n"},
        {"custom blank: unchanged bytes", "A = 1\r\nDNS = 1\r\nB", "custom", "   ", "A = 1\r\nDNS = 1\r\nB"},
        {"custom empty: unchanged", "DNS = 1", "custom", "", "DNS = 1"},
        {"custom spanning lines: unchanged, no line of its own", "DNS = 1\nEndpoint = e\n", "custom",
            "9.9.9.9\nEndpoint = 6.6.6.6:1", "DNS = 1\nEndpoint = e\n"},
        {"custom with a carriage return: unchanged", "DNS = 1\n", "custom", "9.9.9.9\r1.1.1.1", "DNS = 1\n"},
        {"unknown provider: unchanged", "DNS = 1\r\n", "quad9", "", "DNS = 1\r\n"},
        {"empty provider: unchanged", "DNS = 1\r\n", "", "1.2.3.4", "DNS = 1\r\n"},
        {"provider keys are case-sensitive", "DNS = 1\n", "Google", "", "DNS = 1\n"},
        {"no DNS line: lines kept, each ends in LF", "[Interface]\r\nA = 1\r\n\r\nB = 2", "google", "",
            "[Interface]\nA = 1\n\nB = 2\n"},
        {"DNS without = does not qualify", "DNS\nDNS = 1\n", "google", "", "DNS\nDNS = 8.8.8.8, 8.8.4.4\n"},
        {"prefix match only", "DNSServers=1\nDNS = 2\n", "google", "", "DNSServers= 8.8.8.8, 8.8.4.4\nDNS = 2\n"},
        {"lower case is another key", "dns = 1\n", "google", "", "dns = 1\n"},
        {"= before the key still counts", "DN = S\nx=DNS\n", "google", "", "DN = S\nx=DNS\n"},
        {"key part kept up to the first =", "DNS = a=b\n", "google", "", "DNS = 8.8.8.8, 8.8.4.4\n"},
        {"unicode space before the key", "\u00a0\u2003DNS =x\n", "google", "", "\u00a0\u2003DNS = 8.8.8.8, 8.8.4.4\n"},
        {"line of only spaces", "   \nDNS=1", "google", "", "   \nDNS= 8.8.8.8, 8.8.4.4\n"},
        {"empty text", "", "google", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrite_dns_in_config(c.config, c.provider, c.custom), c.expected) << c.name;
}

// Fields come from both [Interface] and [Peer]; PersistentKeepalive and AllowedIPs are not among
// the fields checked.
TEST(ParseWgConfig, FillsAllFiveFromBothSections)
{
    auto r = parse_wg_config(sample);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->private_key, "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=");
    EXPECT_EQ(r->address, "10.8.0.2/32");
    EXPECT_EQ(r->dns, "10.8.0.1");
    EXPECT_EQ(r->public_key, "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");
    EXPECT_EQ(r->endpoint, "198.18.0.2:51820");
}

TEST(ParseWgConfig, Table)
{
    // Every failure, whatever its cause, must give this one text.
    const std::string missing = "Invalid WireGuard config: missing required fields";
    struct Case {
        const char* name;
        std::string text;
        // expected fields, or empty private_key meaning the failure
        std::string private_key, address, dns, public_key, endpoint;
    };
    // Keys match case-sensitively after Unicode white-space trimming, and only the first = splits
    // key from value. Later lines overwrite earlier ones, so an empty last PrivateKey makes the
    // config invalid even after a good one. Values are not validated, comments and headers are
    // skipped, and a PrivateKey under [Peer] still counts.
    const Case cases[] = {
        {"minimal, CRLF", "PrivateKey=a\r\nPublicKey=b\r\nEndpoint=c\r\n", "a", "", "", "b", "c"},
        {"values keep every = after the first", "PrivateKey = k==\nPublicKey = p=q=\nEndpoint = e", "k==", "", "", "p=q=",
            "e"},
        {"last occurrence wins", "PrivateKey=a\nPrivateKey=z\nPublicKey=b\nEndpoint=c\nDNS=1\nDNS=2", "z", "", "2", "b",
            "c"},
        {"empty last value empties an optional field", "PrivateKey=a\nPublicKey=b\nEndpoint=c\nDNS=1\nDNS=", "a", "", "",
            "b", "c"},
        {"unicode white space trimmed around key and value",
            "\u3000PrivateKey\u00a0=\u2002a\u205f\n\tPublicKey\t=\tb\x0b\nEndpoint\x0c=\x0c" "c\u0085", "a", "", "", "b", "c"},
        {"value not checked", "PrivateKey=a\nPublicKey=b\nEndpoint=not a port\nAddress=x, y/3", "a", "x, y/3", "", "b",
            "not a port"},
        {"comments and headers skipped", "# PrivateKey is secret\n[Peer]\nPrivateKey=a\nPublicKey=b\nEndpoint=c", "a", "",
            "", "b", "c"},
        {"missing endpoint", "PrivateKey=a\nPublicKey=b\n", "", "", "", "", ""},
        {"empty private key", "PrivateKey =\nPublicKey=b\nEndpoint=c", "", "", "", "", ""},
        {"empty last private key", "PrivateKey=a\nPrivateKey=\nPublicKey=b\nEndpoint=c", "", "", "", "", ""},
        {"lower-case key ignored", "privatekey=a\nPublicKey=b\nEndpoint=c", "", "", "", "", ""},
        {"key with inner space is another key", "Private Key=a\nPublicKey=b\nEndpoint=c", "", "", "", "", ""},
        {"no = at all", "PrivateKey a\nPublicKey b\nEndpoint c", "", "", "", "", ""},
        {"empty text", "", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        auto r = parse_wg_config(c.text);
        if (c.private_key.empty()) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), missing) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->private_key, c.private_key) << c.name;
        EXPECT_EQ(r->address, c.address) << c.name;
        EXPECT_EQ(r->dns, c.dns) << c.name;
        EXPECT_EQ(r->public_key, c.public_key) << c.name;
        EXPECT_EQ(r->endpoint, c.endpoint) << c.name;
    }
}

TEST(WgKeyToHex, Table)
{
    struct Case {
        std::string_view key;
        bool ok;
        std::string expected; // hex, or the whole error text
    };
    // Empty input gives empty hex. Missing padding, length 1, a character outside the standard
    // alphabet, and a last character with leftover nonzero bits each give their own text after the
    // Invalid base64 key prefix.
    const Case cases[] = {
        {"yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=", true,
            "c809f3e5317e9575c9b5ed78b638b7ce530dabe85ddab614220241801ddf0669"},
        {"AAAA", true, "000000"},
        {"", true, ""},
        {"/w==", true, "ff"},
        {"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk", false, "Invalid base64 key: Invalid padding"},
        {"AAA", false, "Invalid base64 key: Invalid padding"},
        {"A", false, "Invalid base64 key: Invalid input length: 1"},
        {"AA A", false, "Invalid base64 key: Invalid symbol 32, offset 2."},
        {"AA-A", false, "Invalid base64 key: Invalid symbol 45, offset 2."},
        {"AB==", false, "Invalid base64 key: Invalid last symbol 66, offset 1."},
    };
    for (const auto& c : cases) {
        auto r = wg_key_to_hex(c.key);
        ASSERT_EQ(r.has_value(), c.ok) << c.key;
        // On success the hex is compared; on failure, the whole error text.
        EXPECT_EQ(c.ok ? *r : r.error(), c.expected) << c.key;
    }
}
