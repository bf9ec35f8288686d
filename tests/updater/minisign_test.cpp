#include "service/updater/minisign.hpp"

#include "common/base64.hpp"
#include "tests/updater/test_files.hpp"

#include <gtest/gtest.h>

using namespace tarvex::service::updater;
using tarvex::base64_decode;
using tarvex::base64_encode;
using namespace tarvex::test;

namespace {

// Compared exactly, so these must match the texts that verify_minisign returns.
const std::string verification_failed = "The signature verification failed";
const std::string invalid_encoding = "Invalid encoding in minisign data";

// Both key pairs are made once for the whole suite and live in one temporary directory. They are
// reached through static pointers, because gtest creates a new fixture object for each test.
struct Keys : ::testing::Test {
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        key = new SigningKey(make_signing_key(dir->path, "release"));
        other = new SigningKey(make_signing_key(dir->path, "other"));
    }
    // The keys are deleted before the directory, whose destructor removes their files from disk.
    static void TearDownTestSuite()
    {
        delete other;
        delete key;
        delete dir;
    }
    static inline TempDir* dir = nullptr;
    static inline SigningKey* key = nullptr;
    static inline SigningKey* other = nullptr;
};

// The lines of a signature file given as base64, and back.
std::vector<std::string> lines_of(const std::string& sig_base64)
{
    // Assumes valid base64, which holds for sign_base64 output. Text after the last newline is
    // dropped, so a file without a final newline loses its last piece.
    std::string file = *base64_decode(sig_base64);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // For a file holding "a\nb\n", this loop yields "a" and then "b", and start ends past the last
    // newline.
    for (auto end = file.find('\n'); end != std::string::npos; end = file.find('\n', start)) {
        lines.push_back(file.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Puts a newline after every line, so lines_of followed by file_of gives back a file that ends in
// a newline.
std::string file_of(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// The signature (base64) with one line replaced.
std::string with_line(const std::string& sig_base64, std::size_t index, const std::string& line)
{
    auto lines = lines_of(sig_base64);
    // at() throws for an index past the last line, which ends the test instead of adding a line.
    lines.at(index) = line;
    return base64_encode(file_of(lines));
}

std::string line_of(const std::string& sig_base64, std::size_t index) { return lines_of(sig_base64).at(index); }

} // namespace

TEST_F(Keys, BothAlgorithmsVerify)
{
    // The length of 34 is passed explicitly, so the string keeps the bytes after the embedded
    // zero.
    const std::string data("the whole archive\0with a zero byte", 34);
    // A non-legacy signature is the prehashed kind, and the parsed file must report that.
    for (bool legacy : {false, true}) {
        auto sig = sign_base64(*key, data, legacy);
        auto parsed = parse_minisign_signature(*base64_decode(sig));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->prehashed, !legacy);
        auto ok = verify_minisign(data, sig, key->pubkey_base64);
        EXPECT_TRUE(ok) << (legacy ? "Ed: " : "ED: ") << ok.error();
    }
}

TEST_F(Keys, ChangedDataFails)
{
    // Changing one byte in the middle and appending one byte must both fail, for both algorithms.
    const std::string data(100000, 'a');
    for (bool legacy : {false, true}) {
        auto sig = sign_base64(*key, data, legacy);
        std::string tampered = data;
        tampered[50000] = 'b';
        auto ok = verify_minisign(tampered, sig, key->pubkey_base64);
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error(), verification_failed);
        EXPECT_FALSE(verify_minisign(data + "x", sig, key->pubkey_base64));
    }
}

TEST_F(Keys, AnotherKeyIsNamed)
{
    auto sig = sign_base64(*other, "data");
    auto ok = verify_minisign("data", sig, key->pubkey_base64);
    ASSERT_FALSE(ok);
    // A key id that does not match is reported with its own text, before any signature check.
    EXPECT_EQ(ok.error(), "The signature was created with a different key than the one provided");
}

TEST_F(Keys, ChangedTrustedCommentFailsTheGlobalSignature)
{
    auto sig = sign_base64(*key, "data");
    // The signature over the data is left untouched, but the global signature also covers the
    // trusted comment, so appending to it must fail.
    auto changed = with_line(sig, 2, line_of(sig, 2) + " extra");
    auto ok = verify_minisign("data", changed, key->pubkey_base64);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), verification_failed);
}

TEST_F(Keys, SignatureFromAnotherKeyUnderThisKeyIdFails)
{
    // Same key id, but the signature bytes come from the other key.
    auto mine = *base64_decode(line_of(sign_base64(*key, "data"), 1));
    auto theirs = *base64_decode(line_of(sign_base64(*other, "data"), 1));
    // A raw signature line holds a 2-byte algorithm and an 8-byte key id, then the signature
    // itself. Keeping the first 10 bytes passes the key id check, so only the cryptographic check
    // can reject it.
    std::string forged = mine.substr(0, 10) + theirs.substr(10);
    auto sig = with_line(sign_base64(*key, "data"), 1, base64_encode(forged));
    auto ok = verify_minisign("data", sig, key->pubkey_base64);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), verification_failed);
}

TEST_F(Keys, SignatureTextThatIsNotBase64)
{
    // Invalid characters, a trailing newline and a length that is not a multiple of four must all
    // fail at the outer base64 step.
    for (std::string text : {"not base64!", "dW50cnVzdGVk\n", "abc"}) {
        auto ok = verify_minisign("data", text, key->pubkey_base64);
        ASSERT_FALSE(ok) << text;
        EXPECT_TRUE(ok.error().starts_with("The signature is not valid Base64 (")) << ok.error();
        EXPECT_TRUE(ok.error().ends_with("it must be the Base64 text of the minisign signature file")) << ok.error();
    }
}

TEST_F(Keys, MalformedSignatureFiles)
{
    auto sig = sign_base64(*key, "data");
    auto lines = lines_of(sig);
    auto raw = *base64_decode(lines[1]);
    // Works on a copy, so every bad variant starts from the intact lines.
    auto replaced = [&](std::size_t index, const std::string& line) {
        auto copy = lines;
        copy.at(index) = line;
        return file_of(copy);
    };
    // Each variant must give the same generic encoding error. The "XX" case keeps the key id and
    // signature bytes and replaces only the algorithm bytes.
    const std::vector<std::string> bad = {
        "",
        file_of({lines[0], lines[1], lines[2]}),           // global signature line missing
        replaced(0, "comment"),                            // untrusted comment prefix missing
        replaced(2, "comment: " + lines[2]),               // trusted comment prefix missing
        replaced(1, lines[1].substr(4)),                   // signature line cut short
        replaced(1, "%%%%"),                               // signature line not base64
        replaced(3, base64_encode("short")),               // global signature of the wrong size
        replaced(1, base64_encode("XX" + raw.substr(2))),  // unknown algorithm
        file_of(lines) + "one line too many\n",
    };
    for (std::size_t i = 0; i < bad.size(); i++) {
        auto ok = verify_minisign("data", base64_encode(bad[i]), key->pubkey_base64);
        ASSERT_FALSE(ok) << i;
        EXPECT_EQ(ok.error(), invalid_encoding) << i;
    }
}

TEST_F(Keys, CarriageReturnsAreTolerated)
{
    auto sig = sign_base64(*key, "data");
    std::string file = *base64_decode(sig);
    std::string crlf;
    // Every newline becomes a CR LF pair, and the file must still verify.
    for (char c : file)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_minisign("data", base64_encode(crlf), key->pubkey_base64));
}

TEST_F(Keys, MalformedPublicKeys)
{
    auto sig = sign_base64(*key, "data");
    std::string file = *base64_decode(key->pubkey_base64);
    // The key line is everything after the comment line. pop_back then removes its own final
    // newline.
    auto key_line = file.substr(file.find('\n') + 1);
    key_line.pop_back();
    auto raw = *base64_decode(key_line);
    auto first_line = file.substr(0, file.find('\n') + 1);
    // An empty file, a file without its comment line, a key cut to 40 characters, a key whose
    // algorithm bytes are replaced with "ED" (a marker used only for signatures) and a file with
    // an extra line must all give the encoding error.
    for (std::string bad : {std::string(), key_line + "\n", first_line + key_line.substr(0, 40) + "\n",
             first_line + base64_encode("ED" + raw.substr(2)) + "\n", first_line + key_line + "\nextra\n"}) {
        auto ok = verify_minisign("data", sig, base64_encode(bad));
        ASSERT_FALSE(ok) << bad;
        EXPECT_EQ(ok.error(), invalid_encoding) << bad;
    }
    // Text that is not base64 at all fails earlier, with a message of its own.
    auto ok = verify_minisign("data", sig, "@@@");
    ASSERT_FALSE(ok);
    EXPECT_TRUE(ok.error().starts_with("The public key is not valid Base64")) << ok.error();
}
