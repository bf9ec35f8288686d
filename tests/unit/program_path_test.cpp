#include "common/program_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

// The test binary itself: absolute, free of links, and the file that is running.
TEST(ProgramPath, IsTheRunningFileResolved)
{
    auto path = tarvex::program_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(std::filesystem::canonical(*path), *path);
    EXPECT_EQ(path->filename(), "common_test");
    EXPECT_EQ(::access(path->c_str(), X_OK), 0);
}
