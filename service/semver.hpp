#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their order. Leading letters
// "v" are ignored. Order: major, minor, patch; then a pre-release sorts before the same
// version without one; then a version without build metadata sorts before the same
// version with it (so 0.1.16+1 is newer than 0.1.16).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::service {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // dot-separated identifiers after "-"
    std::vector<std::string> build; // dot-separated identifiers after "+"
};

// Nothing when the text is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// True only when both parse and candidate is strictly newer than current.
bool is_newer_version(std::string_view candidate, std::string_view current);

} // namespace tarvex::service
