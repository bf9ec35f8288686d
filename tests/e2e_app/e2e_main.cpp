// The end-to-end test runs in its own mount and PID namespaces, like the tests of the
// simulated macOS: the display, the bus, the driver and the application end with it.
#include "tests/sim/isolation.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    return tarvex::sim::run_isolated([] { return RUN_ALL_TESTS(); });
}
