#pragma once
// Minisign signatures, checked with libsodium. The key and signature files are parsed
// here; only the Ed25519 and BLAKE2b primitives come from the library.
//
// Public-key file: an untrusted comment line, then base64 of "Ed" || key id (8) || key (32).
// Signature file: an untrusted comment line, base64 of algorithm (2) || key id (8) ||
// signature (64), a "trusted comment: " line, and base64 of the global signature (64),
// which signs signature || trusted comment text. Algorithm "ED" signs the BLAKE2b-512
// hash of the data; the legacy "Ed" signs the data itself.
#include "common/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::service::updater {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The contents of the files themselves (not the outer base64 text).
Result<MinisignKey> parse_minisign_key(std::string_view file);
Result<MinisignSignature> parse_minisign_signature(std::string_view file);

// pubkey_base64 and signature_base64 are base64 texts of the two files, as the build
// setting and the manifest carry them.
Status verify_minisign(std::string_view data, std::string_view signature_base64, std::string_view pubkey_base64);

} // namespace tarvex::service::updater
