/*
 * Checks that a string is an RFC 3339 date-time by reading fixed positions: the date at 0 to 9,
 * the separator at 10, the time at 11 to 18, then an optional fraction and a required offset, with
 * nothing allowed after it.
 */
#include "service/updater/rfc3339.hpp"

namespace tarvex::service::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field of exactly `width` digits at `at`; -1 when it is not there.
int number_at(std::string_view text, std::size_t at, std::size_t width)
{
    // Fields that would run past the end give -1, so short text never reads beyond it.
    if (at + width > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + width; i++) {
        if (!is_digit(text[i]))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool char_at(std::string_view text, std::size_t at, char expected)
{
    return at < text.size() && text[at] == expected;
}

int days_in_month(int year, int month)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not. month must already be 1 to 12.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

Status check_rfc3339(std::string_view text)
{
    // YYYY-MM-DD
    int year = number_at(text, 0, 4);
    int month = number_at(text, 5, 2);
    int day = number_at(text, 8, 2);
    if (year < 0 || month < 0 || day < 0 || !char_at(text, 4, '-') || !char_at(text, 7, '-'))
        return fail("expected a date written YYYY-MM-DD");
    if (month < 1 || month > 12)
        return fail("the month is out of range");
    if (day < 1 || day > days_in_month(year, month))
        return fail("the day is out of range");

    // T HH:MM:SS
    if (!(char_at(text, 10, 'T') || char_at(text, 10, 't') || char_at(text, 10, ' ')))
        return fail("expected \"T\" between the date and the time");
    int hour = number_at(text, 11, 2);
    int minute = number_at(text, 14, 2);
    int second = number_at(text, 17, 2);
    if (hour < 0 || minute < 0 || second < 0 || !char_at(text, 13, ':') || !char_at(text, 16, ':'))
        return fail("expected a time written HH:MM:SS");
    // Second 60 is allowed for a leap second.
    if (hour > 23 || minute > 59 || second > 60)
        return fail("the time is out of range");

    // .fraction
    std::size_t at = 19;
    if (char_at(text, at, '.')) {
        std::size_t digits_from = ++at;
        // Any number of fraction digits, at least one: ".5" and ".123456789" both pass, a bare "."
        // fails.
        while (at < text.size() && is_digit(text[at]))
            at++;
        if (at == digits_from)
            return fail("expected digits after the decimal point");
    }

    // Z or +HH:MM / -HH:MM
    if (char_at(text, at, 'Z') || char_at(text, at, 'z')) {
        at++;
    } else if (char_at(text, at, '+') || char_at(text, at, '-')) {
        int off_hour = number_at(text, at + 1, 2);
        int off_minute = number_at(text, at + 4, 2);
        if (off_hour < 0 || off_minute < 0 || !char_at(text, at + 3, ':'))
            return fail("expected an offset written +HH:MM or -HH:MM");
        if (off_hour > 23 || off_minute > 59)
            return fail("the offset is out of range");
        // Example "2026-12-15T14:00:00.5+02:00": the fraction leaves at at 21, the offset spans 21
        // to 26, and at becomes 27, the text's length.
        at += 6;
    } else {
        return fail("expected an offset: \"Z\", +HH:MM or -HH:MM");
    }
    // Catches trailing text such as a second offset; leading text has already failed the date
    // check at position 0.
    if (at != text.size())
        return fail("unexpected text after the date-time");
    return {};
}

} // namespace tarvex::service::updater
