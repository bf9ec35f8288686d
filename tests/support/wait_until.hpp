#pragma once
// The one polling wait of the test harnesses and the benchmarks: a condition is asked
// every `step` until it holds or the limit has passed.
#include <chrono>
#include <functional>
#include <thread>

namespace tarvex::test {

// Whether done() held before the limit passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
    std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace tarvex::test
