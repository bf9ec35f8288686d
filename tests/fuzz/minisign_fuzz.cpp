// Minisign public-key and signature files: what parses formats back to a file that parses
// to the same values, and verification of any pair answers with one of its texts.
#include "common/base64.hpp"
#include "fuzz_check.hpp"
#include "service/updater/minisign.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using namespace tarvex;
using namespace tarvex::service::updater;
using tarvex::fuzz::require;

namespace {

template <std::size_t N>
std::string bytes_of(const std::array<std::uint8_t, N>& a)
{
    return std::string(reinterpret_cast<const char*>(a.data()), N);
}

void check_key(std::string_view file)
{
    auto key = parse_minisign_key(file);
    if (!key) {
        require(key.error() == "Invalid encoding in minisign data", "key error text", key.error());
        return;
    }
    const std::string formatted = "untrusted comment: minisign public key\n"
        + base64_encode("Ed" + bytes_of(key->key_id) + bytes_of(key->key)) + "\n";
    auto again = parse_minisign_key(formatted);
    require(again && again->key_id == key->key_id && again->key == key->key, "key does not round-trip", file);
}

void check_signature(std::string_view file)
{
    auto sig = parse_minisign_signature(file);
    if (!sig) {
        require(sig.error() == "Invalid encoding in minisign data", "signature error text", sig.error());
        return;
    }
    require(sig->trusted_comment.find('\n') == std::string::npos, "trusted comment spans lines", file);
    // A line loses one "\r" before its "\n", so a comment that ends in "\r" (read from
    // "\r\r\n") comes back only from a "\r\n" ending; any other comment comes back from both.
    const std::string formatted = "untrusted comment: signature\n"
        + base64_encode((sig->prehashed ? "ED" : "Ed") + bytes_of(sig->key_id) + bytes_of(sig->signature)) + "\n"
        + "trusted comment: " + sig->trusted_comment + "\r\n" + base64_encode(bytes_of(sig->global_signature)) + "\n";
    auto again = parse_minisign_signature(formatted);
    require(again && again->prehashed == sig->prehashed && again->key_id == sig->key_id
            && again->signature == sig->signature && again->trusted_comment == sig->trusted_comment
            && again->global_signature == sig->global_signature,
        "signature does not round-trip", file);
}

void check_verify(std::string_view data, std::string_view signature_file, std::string_view key_file)
{
    auto verdict = verify_minisign(data, base64_encode(signature_file), base64_encode(key_file));
    if (verdict)
        return; // a forged pair that verifies would need a forged Ed25519 signature
    const std::string& e = verdict.error();
    require(e == "Invalid encoding in minisign data" || e == "The signature verification failed"
            || e == "The signature was created with a different key than the one provided",
        "unknown verification text", e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string key_file = in.ConsumeRandomLengthString(256);
    const std::string signed_data = in.ConsumeRandomLengthString(64);
    const std::string signature_file = in.ConsumeRemainingBytesAsString();

    check_key(key_file);
    check_signature(signature_file);
    check_verify(signed_data, signature_file, key_file);
    // The outer base64 texts themselves, as the manifest and the build setting carry them.
    auto raw = verify_minisign(signed_data, signature_file, key_file);
    require(raw || !raw.error().empty(), "verification failed without a text");
    return 0;
}
