#pragma once
// What a fuzz target asserts: a broken invariant prints its text and the input's failing
// value, then aborts, which libFuzzer reports as a crash and saves the input.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tarvex::fuzz {

inline void require(bool holds, std::string_view what, std::string_view detail = {})
{
    if (holds)
        return;
    std::fprintf(stderr, "invariant broken: %.*s\n  %.*s\n", static_cast<int>(what.size()), what.data(),
        static_cast<int>(detail.size()), detail.data());
    std::abort();
}

} // namespace tarvex::fuzz
