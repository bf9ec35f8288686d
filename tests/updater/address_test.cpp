/*
 * Checks how the updater turns a configured endpoint pattern into a manifest address, and which
 * platform keys it tries. manifest_url is run with literal and percent-encoded placeholders,
 * repeated placeholders and a scheme in capitals. It must refuse every pattern without an https
 * scheme, always with the same message. platform_keys is compared with the expected pair on the
 * two builds it names.
 */
#include "service/updater/address.hpp"

#include <gtest/gtest.h>

using namespace tarvex::service::updater;

TEST(ManifestAddress, PlaceholdersAreFilledLiteralAndPercentEncoded)
{
    // The expected addresses are built from the same target_name and arch_name the code uses, so
    // the table holds on any build.
    const std::string target(target_name()), arch(arch_name());
    struct Case {
        std::string pattern, expected;
    } cases[] = {
        {"https://h/updater/{{target}}-{{arch}}.json", "https://h/updater/" + target + "-" + arch + ".json"},
        {"https://h/updater/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json",
            "https://h/updater/" + target + "-" + arch + ".json"},
        {"https://h/u/{{current_version}}/{{bundle_type}}", "https://h/u/0.1.16/app"},
        {"https://h/u/%7B%7Bcurrent_version%7D%7D?b=%7B%7Bbundle_type%7D%7D&t={{target}}",
            "https://h/u/0.1.16?b=app&t=" + target},
        {"https://h/{{target}}/{{target}}", "https://h/" + target + "/" + target},
        {"HTTPS://h/plain", "HTTPS://h/plain"},
    };
    // Each pattern is expanded with current version 0.1.16. The bundle type placeholder becomes
    // app, and %7B%7B…%7D%7D is treated the same as literal braces.
    for (const auto& c : cases) {
        auto url = manifest_url(c.pattern, "0.1.16");
        ASSERT_TRUE(url) << c.pattern << ": " << url.error();
        EXPECT_EQ(*url, c.expected) << c.pattern;
    }
}

TEST(ManifestAddress, OnlyHttpsIsAccepted)
{
    // An empty pattern and a bare scheme with no host fail with the same message as the http and
    // file schemes.
    for (auto pattern : {"http://h/updater/{{target}}.json", "file:///etc/{{target}}", "h/x", "", "https://"}) {
        auto url = manifest_url(pattern, "0.1.16");
        ASSERT_FALSE(url) << pattern;
        EXPECT_EQ(url.error(), "The configured updater endpoint must use the `https://` protocol.");
    }
}

TEST(ManifestAddress, PlatformNamesOfThisBuild)
{
#if defined(__APPLE__) && defined(__aarch64__)
    EXPECT_EQ(platform_keys(), (std::vector<std::string>{"darwin-aarch64-app", "darwin-aarch64"}));
#elif defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(platform_keys(), (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
#endif
    // The count check also runs on builds that neither branch above covers.
    EXPECT_EQ(platform_keys().size(), 2u);
}
