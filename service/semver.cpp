/*
 * Parses semantic-version text and orders versions. parse_semver first strips the build part after
 * the first "+", then the pre-release part after the first "-", and requires exactly three numeric
 * core parts. compare_semver orders by major, minor and patch, then by whether a pre-release
 * exists, then by the pre-release identifiers, then by whether build metadata exists, then by the
 * build identifiers. is_newer_version chains the two.
 */
#include "service/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tarvex::service {

namespace {

bool is_digits(std::string_view s)
{
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s)
{
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric part: digits, no leading zero unless it is "0", fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s)
{
    // Rejects empty text and "007". A value above 2^64-1, such as "18446744073709551616", makes
    // from_chars report out of range, so it fails as well.
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Splits on every dot and keeps empty pieces: "1..2" gives "1", "" and "2", and "" gives one empty
// piece, which callers then reject.
std::vector<std::string_view> split_dots(std::string_view s)
{
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        s.remove_prefix(dot + 1);
    }
}

// Dot-separated identifiers; pre-release numbers may not have leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numbers_strict)
{
    std::vector<std::string> ids;
    for (auto id : split_dots(s)) {
        if (!is_identifier(id))
            return std::nullopt;
        // Only pre-release numbers must not have leading zeros: "-01" fails, while build "+01" is
        // kept as written.
        if (numbers_strict && is_digits(id) && !parse_number(id))
            return std::nullopt;
        ids.emplace_back(id);
    }
    return ids;
}

// Numbers by value and before words; words by their bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b)
{
    const bool na = is_digits(a);
    const bool nb = is_digits(b);
    if (na && nb) {
        // Stripping leading zeros lets values compare by digit count, then digit by digit, with no
        // overflow; "0" and "00" both become empty. Equal values fall back to raw length, so build
        // "01" sorts after "1".
        auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (auto c = ta.size() <=> tb.size(); c != 0)
            return c;
        if (auto c = ta.compare(tb) <=> 0; c != 0)
            return c;
        return a.size() <=> b.size();
    }
    if (na != nb)
        return na ? std::strong_ordering::less : std::strong_ordering::greater;
    // Byte order, so uppercase sorts before lowercase: "B" precedes "a".
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); i++)
        if (auto c = compare_identifier(a[i], b[i]); c != 0)
            return c;
    // A list that is a prefix of the other comes first: "alpha" before "alpha.1".
    return a.size() <=> b.size();
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text)
{
    // Every leading "v" is removed, so "vv1.0.0" parses as 1.0.0.
    while (text.starts_with('v'))
        text.remove_prefix(1);
    SemVer v;
    // The build part is cut off before the pre-release: "1.2.3-rc-1+b.5" gives build b, 5,
    // pre-release rc-1 and core 1.2.3.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    const auto minus = text.find('-');
    if (minus != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(minus + 1), true);
        if (!pre)
            return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, minus);
    }
    const auto core = split_dots(text);
    if (core.size() != 3)
        return std::nullopt;
    auto major = parse_number(core[0]);
    auto minor = parse_number(core[1]);
    auto patch = parse_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A pre-release comes before its release.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0)
        return c;
    // Build metadata comes after the bare version.
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_identifiers(a.build, b.build);
}

bool is_newer_version(std::string_view candidate, std::string_view current)
{
    auto a = parse_semver(candidate);
    auto b = parse_semver(current);
    // If either side does not parse, the answer is false rather than an error.
    return a && b && compare_semver(*a, *b) == std::strong_ordering::greater;
}

} // namespace tarvex::service
