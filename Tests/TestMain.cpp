#include <gtest/gtest.h>
TEST(Placeholder, InProgress) { SUCCEED(); }
