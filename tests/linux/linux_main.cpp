// Every test of the Linux tunnel runs in its own mount and PID namespaces (see
// tests/sim/isolation.hpp); listing the tests needs neither.
#include "tests/linux/linux_machine.hpp"
#include "tests/sim/isolation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (::geteuid() != 0) {
        std::printf("SKIPPED: the Linux tunnel tests need root (network namespaces, nftables)\n");
        return 0;
    }
    // The build tree may lie under /tmp or /run, which the isolation hides.
    tarvex::linux_test::load_programs(TARVEX_HELPER_BINARY, TARVEX_APP_DRIVER, TARVEX_POLICY_FILE);
    return tarvex::sim::run_isolated([] { return RUN_ALL_TESTS(); });
}
