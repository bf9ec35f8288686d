// Every test of the simulated macOS runs in its own mount and PID namespaces (see
// isolation.hpp); listing the tests needs neither.
#include "tests/sim/isolation.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    return tarvex::sim::run_isolated([] { return RUN_ALL_TESTS(); });
}
