/*
 * Verifies a minisign signature over update data. verify_minisign decodes the outer base64 of the
 * key and signature files, parses each through split_lines and decode_fixed, requires matching key
 * ids, then makes two Ed25519 checks with libsodium: one over the data, or its BLAKE2b digest for
 * prehashed signatures, and one over the signature bytes followed by the trusted comment.
 */
#include "service/updater/minisign.hpp"

#include "common/base64.hpp"

#include <cstring>
#include <sodium.h>
#include <vector>

namespace tarvex::service::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";

// Lines without their "\n" or "\r\n"; a final line break ends the last line.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // "a\r\nb\n" gives {"a", "b"}; a blank line in the middle stays an empty entry, and empty text
    // gives no lines, which the fixed line counts then reject.
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim_spaces(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// Base64 of exactly `size` bytes.
Result<std::string> decode_fixed(std::string_view line, std::size_t size)
{
    // Spaces and tabs around the line are tolerated; a wrong decoded length gets the same message
    // as bad base64.
    auto bytes = base64_decode(trim_spaces(line));
    if (!bytes || bytes->size() != size)
        return fail(std::string(invalid_encoding));
    return *bytes;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from)
{
    // Copies exactly N bytes, so from must be at least N long; callers pass substrings of buffers
    // whose length decode_fixed has already fixed.
    std::memcpy(to.data(), from.data(), N);
}

bool ensure_sodium()
{
    // Initialised once per process; sodium_init returns 1 when already initialised and -1 on
    // failure, so only a negative result means not ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

Result<MinisignKey> parse_minisign_key(std::string_view file)
{
    auto lines = split_lines(file);
    // Exactly two lines; a third one, even an empty line, makes the key invalid.
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return fail(std::string(invalid_encoding));
    // 2 + 8 + 32 = 42 bytes: the "Ed" tag, the key id and the public key.
    auto raw = decode_fixed(lines[1], 2 + 8 + 32);
    if (!raw)
        return fail(raw.error());
    std::string_view bytes = *raw;
    if (bytes.substr(0, 2) != "Ed")
        return fail(std::string(invalid_encoding));
    MinisignKey key;
    copy_bytes(key.key_id, bytes.substr(2, 8));
    copy_bytes(key.key, bytes.substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file)
{
    auto lines = split_lines(file);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail(std::string(invalid_encoding));
    // 74 bytes: algorithm, key id and signature; the fourth line decodes to the 64-byte global
    // signature.
    auto raw = decode_fixed(lines[1], 2 + 8 + 64);
    if (!raw)
        return fail(raw.error());
    auto global = decode_fixed(lines[3], 64);
    if (!global)
        return fail(global.error());
    std::string_view bytes = *raw;
    auto algorithm = bytes.substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed")
        return fail(std::string(invalid_encoding));
    MinisignSignature sig;
    sig.prehashed = algorithm == "ED";
    copy_bytes(sig.key_id, bytes.substr(2, 8));
    copy_bytes(sig.signature, bytes.substr(10, 64));
    // Everything after the prefix is kept as it is, spaces included, since the global signature
    // covers these exact bytes.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_bytes(sig.global_signature, *global);
    return sig;
}

Status verify_minisign(std::string_view data, std::string_view signature_base64, std::string_view pubkey_base64)
{
    auto key_file = base64_decode(pubkey_base64);
    if (!key_file)
        return fail("The public key is not valid Base64 (" + key_file.error() +
            "); it must be the Base64 text of the minisign public-key file");
    auto sig_file = base64_decode(signature_base64);
    if (!sig_file)
        return fail("The signature is not valid Base64 (" + sig_file.error() +
            "); it must be the Base64 text of the minisign signature file");
    auto key = parse_minisign_key(*key_file);
    if (!key)
        return fail(key.error());
    auto sig = parse_minisign_signature(*sig_file);
    if (!sig)
        return fail(sig.error());
    // Compared before any cryptography, so a key mismatch gets its own message instead of a
    // verification failure.
    if (sig->key_id != key->key_id)
        return fail("The signature was created with a different key than the one provided");
    if (!ensure_sodium())
        return fail("The signature verification failed");

    // crypto_generichash_BYTES_MAX is 64, the BLAKE2b-512 digest that a prehashed signature
    // covers.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    auto message = reinterpret_cast<const unsigned char*>(data.data());
    auto message_size = static_cast<unsigned long long>(data.size());
    if (sig->prehashed) {
        crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
        message = digest.data();
        message_size = digest.size();
    }
    if (crypto_sign_verify_detached(sig->signature.data(), message, message_size, key->key.data()) != 0)
        return fail("The signature verification failed");

    // The second check ties the trusted comment to this signature, so an altered comment fails
    // even when the data signature holds; both failures share one message.
    std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
    global_message += sig->trusted_comment;
    if (crypto_sign_verify_detached(sig->global_signature.data(),
            reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(), key->key.data()) != 0)
        return fail("The signature verification failed");
    return {};
}

} // namespace tarvex::service::updater
