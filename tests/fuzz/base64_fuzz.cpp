// Strict base64: decode(encode(x)) == x, and every text that decodes is the encoding of
// what it decodes to (one text per byte string).
#include "common/base64.hpp"
#include "fuzz_check.hpp"

#include <string>

using namespace tarvex;
using tarvex::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string encoded = base64_encode(input);
    require(encoded.size() == (size + 2) / 3 * 4, "encoded length", encoded);
    auto back = base64_decode(encoded);
    require(back && *back == input, "decode(encode(x)) != x", encoded);

    auto decoded = base64_decode(input);
    if (decoded) {
        require(base64_encode(*decoded) == input, "a decodable text is not canonical", input);
        return 0;
    }
    const std::string& e = decoded.error();
    require(e.starts_with("Invalid symbol ") || e.starts_with("Invalid input length: ")
            || e.starts_with("Invalid last symbol ") || e == "Invalid padding",
        "unknown decoder text", e);
    return 0;
}
