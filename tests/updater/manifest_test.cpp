/*
 * Tests parse_manifest, which turns an updater response body into a manifest holding the version,
 * optional notes and publish time, one download URL with its signature, and the parsed JSON as
 * received. The URL and signature come either from the top level or from a `platforms` object
 * searched with the given key list. Every failure returns a text, and the tests compare these word
 * for word, so changing a message means changing the expected strings here too.
 */
#include "service/updater/manifest.hpp"

#include <gtest/gtest.h>

using namespace tarvex::service::updater;
using nlohmann::json;

namespace {

// Tried first to last, so the first key is the preferred platform.
const std::vector<std::string> keys{"darwin-aarch64-app", "darwin-aarch64"};

// The URL and signature carry the name, so the URL in the result shows which entry was picked.
json entry(const std::string& name) { return {{"url", "https://dl/" + name}, {"signature", "sig-" + name}}; }

} // namespace

TEST(Manifest, ReadsTheFieldsAndKeepsTheRawJson)
{
    // The leading "v" of the version is dropped in the result, and the unknown "extra" field
    // neither fails the parse nor is lost from the raw copy.
    json raw = {{"version", "v0.2.0"}, {"notes", "Faster connects"}, {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{"darwin-aarch64", entry("plain")}}}, {"extra", 1}};
    auto m = parse_manifest(raw.dump(), keys);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "0.2.0");
    EXPECT_EQ(m->notes, "Faster connects");
    EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(m->download.url, "https://dl/plain");
    EXPECT_EQ(m->download.signature, "sig-plain");
    EXPECT_EQ(m->raw, raw);
}

TEST(Manifest, OptionalFieldsMayBeMissingOrNull)
{
    // Neither body has `platforms`, so url and signature are read from the top level; one body
    // leaves notes and pub_date out and the other sets them to null, and both must read as absent.
    for (json raw : {json{{"version", "1.0.0"}, {"url", "https://dl/x"}, {"signature", "s"}},
             json{{"version", "1.0.0"}, {"notes", nullptr}, {"pub_date", nullptr}, {"url", "https://dl/x"},
                 {"signature", "s"}}}) {
        auto m = parse_manifest(raw.dump(), keys);
        ASSERT_TRUE(m) << m.error();
        EXPECT_FALSE(m->notes);
        EXPECT_FALSE(m->pub_date);
        EXPECT_EQ(m->download.url, "https://dl/x");
    }
}

TEST(Manifest, PlatformKeysAreTriedInOrder)
{
    // The first case lists the second key earlier in the object, yet the first key's entry wins:
    // the order of the key list decides, not the order in the JSON.
    struct Case {
        json platforms;
        std::string expected_url;
    } cases[] = {
        {{{"darwin-aarch64", entry("b")}, {"darwin-aarch64-app", entry("a")}}, "https://dl/a"},
        {{{"darwin-aarch64", entry("b")}}, "https://dl/b"},
        // An entry lacking either field does not count.
        {{{"darwin-aarch64-app", {{"url", "https://dl/a"}}}, {"darwin-aarch64", entry("b")}}, "https://dl/b"},
        {{{"darwin-aarch64-app", {{"url", "https://dl/a"}, {"signature", 7}}}, {"darwin-aarch64", entry("b")}},
            "https://dl/b"},
    };
    for (const auto& c : cases) {
        json raw = {{"version", "1.0.0"}, {"platforms", c.platforms}};
        auto m = parse_manifest(raw.dump(), keys);
        ASSERT_TRUE(m) << raw.dump() << ": " << m.error();
        EXPECT_EQ(m->download.url, c.expected_url) << raw.dump();
    }
}

TEST(Manifest, FailureTexts)
{
    // The keys appear in the order they were passed, each in backticks and separated by a comma.
    const std::string none_found =
        "None of the fallback platforms `darwin-aarch64-app`, `darwin-aarch64` were found in the response `platforms` object";
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"not json", "the updater response is not valid JSON"},
        {"[1]", "the updater response is not a JSON object"},
        {R"({"url":"u","signature":"s"})", "missing field `version`"},
        {R"({"version":16,"url":"u","signature":"s"})", "invalid type for `version`: expected a string"},
        {R"({"version":"1.2","url":"u","signature":"s"})", "invalid value for `version`: \"1.2\" is not a semantic version"},
        {R"({"version":"1.0.0","notes":5,"url":"u","signature":"s"})", "invalid type for `notes`: expected a string"},
        {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"u"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","platforms":[]})", "invalid type for `platforms`: expected an object"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})", none_found},
        // Whatever the version: the check fails even when nothing newer is offered.
        {R"({"version":"0.0.1","platforms":{}})", none_found},
        {R"({"version":"0.0.1","platforms":{"darwin-aarch64":{"url":"u"}}})", none_found},
    };
    // The version is parsed before url and signature are looked up. It is not compared with
    // anything, so an old version still fails when no matching platform entry is found.
    for (const auto& c : cases) {
        auto m = parse_manifest(c.body, keys);
        ASSERT_FALSE(m) << c.body;
        EXPECT_EQ(m.error(), c.error) << c.body;
    }
}

TEST(Manifest, BadPubDateNamesTheField)
{
    // Only a full date-time with an offset passes: a date alone, a time without an offset, a free
    // word and a bare number all fail. The error names the field.
    for (std::string date : {R"("yesterday")", R"("2026-12-01")", R"("2026-12-01T10:00:00")", "20261201"}) {
        auto m = parse_manifest(R"({"version":"1.0.0","pub_date":)" + date + R"(,"url":"u","signature":"s"})", keys);
        ASSERT_FALSE(m) << date;
        EXPECT_TRUE(m.error().starts_with("invalid value for `pub_date`: ")) << m.error();
    }
}
