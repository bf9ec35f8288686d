// The update manifest, its RFC 3339 dates and semantic versions.
#include "fuzz_check.hpp"
#include "service/semver.hpp"
#include "service/updater/manifest.hpp"
#include "service/updater/rfc3339.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using namespace tarvex;
using namespace tarvex::service;
using namespace tarvex::service::updater;
using tarvex::fuzz::require;

namespace {

const std::vector<std::string> platform_keys = {"darwin-aarch64-app", "darwin-aarch64"};

// Joins identifiers with dots, e.g. {"rc","1"} gives "rc.1". An empty list gives "".
std::string join(const std::vector<std::string>& ids)
{
    std::string out;
    for (const auto& id : ids)
        out += (out.empty() ? "" : ".") + id;
    return out;
}

// Rebuilds the text from its parts, e.g. major 1, minor 2, patch 3, pre {"rc","1"} and build
// {"b7"} give "1.2.3-rc.1+b7".
std::string format_semver(const SemVer& v)
{
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre.empty())
        out += "-" + join(v.pre);
    if (!v.build.empty())
        out += "+" + join(v.build);
    return out;
}

// Drops every leading 'v', e.g. "vv1.0.0" becomes "1.0.0", because the formatted version never
// carries one.
std::string_view without_v(std::string_view text)
{
    while (text.starts_with('v'))
        text.remove_prefix(1);
    return text;
}

// Swaps less and greater and leaves equal as it is, so that a<b can be checked against b>a.
std::strong_ordering reversed(std::strong_ordering o)
{
    return o == std::strong_ordering::less ? std::strong_ordering::greater
        : o == std::strong_ordering::greater ? std::strong_ordering::less
                                              : o;
}

void check_versions(std::string_view a_text, std::string_view b_text)
{
    auto a = parse_semver(a_text);
    auto b = parse_semver(b_text);
    if (a) {
        // A parsed version must format back to exactly its input without the leading v's.
        require(format_semver(*a) == without_v(a_text), "version does not format back to its text", a_text);
        require(compare_semver(*a, *a) == std::strong_ordering::equal, "version not equal to itself", a_text);
    }
    if (a && b) {
        auto ab = compare_semver(*a, *b);
        require(ab == reversed(compare_semver(*b, *a)), "order not antisymmetric", std::string(a_text) + " / "
            + std::string(b_text));
        // Equal order holds exactly when the formatted texts match. So two versions that differ
        // only in build identifiers must still not order as equal.
        require((ab == std::strong_ordering::equal) == (format_semver(*a) == format_semver(*b)),
            "equal order for different versions", std::string(a_text) + " / " + std::string(b_text));
        // Given the raw texts, is_newer_version must agree with compare_semver saying that a is
        // greater than b.
        require(is_newer_version(a_text, b_text) == (ab == std::strong_ordering::greater), "is_newer_version");
    } else {
        // When either text fails to parse, nothing counts as newer.
        require(!is_newer_version(a_text, b_text), "newer without two versions");
    }
}

void check_date(std::string_view text)
{
    auto ok = check_rfc3339(text);
    if (!ok) {
        require(!ok.error().empty(), "date refused without a text");
        return;
    }
    // An accepted date is at least 20 characters, with '-' at indexes 4 and 7 and ':' at 13 and
    // 16. For example, "2027-01-01T00:00:00Z" is exactly 20.
    require(text.size() >= 20 && text[4] == '-' && text[7] == '-' && text[13] == ':' && text[16] == ':',
        "accepted date without its separators", text);
}

void check_manifest(std::string_view body)
{
    auto m = parse_manifest(body, platform_keys);
    if (!m) {
        require(!m.error().empty(), "manifest refused without a text");
        return;
    }
    // The manifest's version must parse and must not start with 'v'.
    require(parse_semver(m->version).has_value() && !m->version.starts_with('v'), "manifest version", m->version);
    if (m->pub_date)
        require(check_rfc3339(*m->pub_date).has_value(), "manifest date", *m->pub_date);
    // The manifest as received parses again to the same values.
    auto again = parse_manifest(m->raw.dump(), platform_keys);
    // raw holds the manifest JSON as received. Dumping and parsing it again must give the same
    // fields and the same raw value.
    require(again && again->version == m->version && again->notes == m->notes && again->pub_date == m->pub_date
            && again->download.url == m->download.url && again->download.signature == m->download.signature
            && again->raw == m->raw,
        "manifest does not round-trip", body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Three strings of up to 48 bytes each come first, and the remaining bytes form the manifest
    // body.
    const std::string a = in.ConsumeRandomLengthString(48);
    const std::string b = in.ConsumeRandomLengthString(48);
    const std::string date = in.ConsumeRandomLengthString(48);
    const std::string body = in.ConsumeRemainingBytesAsString();

    check_versions(a, b);
    check_date(date);
    check_manifest(body);
    return 0;
}
