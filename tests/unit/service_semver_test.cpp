/*
 * Tests the semantic-version parser, its ordering, and the newer-than check built on both. Parsing
 * accepts one or two leading lower-case v's. It rejects leading zeros in numbers and in numeric
 * prerelease parts, empty identifiers, surrounding spaces, and numbers beyond 64 bits. Ordering is
 * checked over every pair in a table. is_newer_version must return false whenever either side
 * fails to parse.
 */
#include "service/semver.hpp"

#include <gtest/gtest.h>

using namespace tarvex::service;

TEST(SemVer, ParsesValidAndRejectsInvalid)
{
    for (const char* ok : {"0.1.16", "v0.2.0", "vv1.0.0", "1.2.3-alpha.1", "1.2.3+build.01", "1.2.3-rc.1+exp.sha.5114f85",
             "18446744073709551615.0.0", "1.0.0-x-y-z.--", "0.0.0"})
        EXPECT_TRUE(parse_semver(ok)) << ok;
    for (const char* bad : {"", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
             "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "V1.2.3", "1.2.x", "-1.2.3",
             "18446744073709551616.0.0", "latest", "1.2.3+ä"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
    auto v = parse_semver("v1.20.300-rc.2+b7");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 300u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "2"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"b7"}));
}

// Build metadata takes part in the order here: +1 < +2 < +10 < +a, with numeric parts compared by
// value and placed before alphanumeric ones. Two versions that differ only in build are therefore
// not equal.
TEST(SemVer, OrderTable)
{
    // Each version is strictly older than the next.
    const char* ascending[] = {
        "0.0.9",
        "0.1.0",
        "0.1.9",
        "0.1.16-alpha",
        "0.1.16-alpha.1",
        "0.1.16-alpha.beta",
        "0.1.16-beta",
        "0.1.16-beta.2",
        "0.1.16-beta.11",
        "0.1.16-rc.1",
        "0.1.16",
        "0.1.16+1",
        "0.1.16+2",
        "0.1.16+10",
        "0.1.16+a",
        "0.1.17",
        "0.2.0",
        "1.0.0",
        "10.0.0",
    };
    const auto n = std::size(ascending);
    for (std::size_t i = 0; i < n; i++)
        for (std::size_t j = 0; j < n; j++) {
            auto a = parse_semver(ascending[i]);
            auto b = parse_semver(ascending[j]);
            ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
            // Every pair is compared, each version with itself included, so equal, less and
            // greater must all agree with the index order.
            EXPECT_EQ(compare_semver(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
        }
}

// Only a strictly greater candidate counts as newer. A build suffix is newer, and a prerelease of
// the same version is older. Any side that fails to parse gives false, and a trailing space is
// enough to make it fail.
TEST(SemVer, IsNewerVersion)
{
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"0.2.0", "0.1.16", true},
        {"v0.2.0", "0.1.16", true},
        {"0.1.16+1", "0.1.16", true},
        {"0.1.17-rc.1", "0.1.16", true},
        {"0.1.16", "0.1.16", false},
        {"v0.1.16", "0.1.16", false},
        {"0.1.9", "0.1.16", false},
        {"0.0.9", "0.1.16", false},
        {"0.1.16-rc.1", "0.1.16", false},
        {"0.1", "0.1.16", false},
        {"", "0.1.16", false},
        {"0.2.0 ", "0.1.16", false},
        {"banana", "0.1.16", false},
        {"0.2.0", "not a version", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}
