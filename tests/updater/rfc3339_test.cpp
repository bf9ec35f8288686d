/*
 * Tests check_rfc3339, which accepts a full date-time with an offset and otherwise returns a
 * reason naming the first part that does not fit. The reasons are compared exactly.
 */
#include "service/updater/rfc3339.hpp"

#include <gtest/gtest.h>

using tarvex::service::updater::check_rfc3339;

TEST(Rfc3339, AcceptsDateTimesWithOffset)
{
    // Lowercase separators, a space in place of "T", nine fractional digits, a leap second and
    // leap days in leap years are all accepted.
    for (auto text : {"2026-12-15T12:00:00Z", "2026-12-15t12:00:00z", "2026-12-15 12:00:00Z",
             "2026-12-15T12:00:00.123456789+02:00", "2024-02-29T23:59:60-11:30", "2000-02-29T00:00:00+00:00"}) {
        auto ok = check_rfc3339(text);
        EXPECT_TRUE(ok) << text << ": " << ok.error();
    }
}

TEST(Rfc3339, RefusesOtherTexts)
{
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "expected a date written YYYY-MM-DD"},
        {"2026-12-15", "expected \"T\" between the date and the time"},
        {"2026/12/15T12:00:00Z", "expected a date written YYYY-MM-DD"},
        {"2026-13-01T00:00:00Z", "the month is out of range"},
        {"2026-00-01T00:00:00Z", "the month is out of range"},
        {"2026-02-29T00:00:00Z", "the day is out of range"},
        {"1900-02-29T00:00:00Z", "the day is out of range"},
        {"2026-04-31T00:00:00Z", "the day is out of range"},
        {"2026-12-15T24:00:00Z", "the time is out of range"},
        {"2026-12-15T12:00Z", "expected a time written HH:MM:SS"},
        {"2026-12-15T12:00:00", "expected an offset: \"Z\", +HH:MM or -HH:MM"},
        {"2026-12-15T12:00:00.Z", "expected digits after the decimal point"},
        {"2026-12-15T12:00:00+0200", "expected an offset written +HH:MM or -HH:MM"},
        {"2026-12-15T12:00:00+24:00", "the offset is out of range"},
        {"2026-12-15T12:00:00Z ", "unexpected text after the date-time"},
        {"not a date", "expected a date written YYYY-MM-DD"},
    };
    // The day check knows month lengths and leap years, so a century year not divisible by 400 has
    // no February 29th. Trailing text, even a single space, is refused.
    for (const auto& c : cases) {
        auto ok = check_rfc3339(c.text);
        ASSERT_FALSE(ok) << c.text;
        EXPECT_EQ(ok.error(), c.reason) << c.text;
    }
}
