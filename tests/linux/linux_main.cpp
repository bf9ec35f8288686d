// Every test of the Linux tunnel runs in its own mount and PID namespaces (see
// tests/sim/isolation.hpp); listing the tests needs neither.
#include "tests/sim/isolation.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace tarvex::linux_test {
std::string helper_binary;
std::string driver_binary;
} // namespace tarvex::linux_test

namespace {

std::string read_binary(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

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
    tarvex::linux_test::helper_binary = read_binary(TARVEX_HELPER_BINARY);
    tarvex::linux_test::driver_binary = read_binary(TARVEX_APP_DRIVER);
    return tarvex::sim::run_isolated([] { return RUN_ALL_TESTS(); });
}
