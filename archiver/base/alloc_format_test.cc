/*
 * Checks formatted texts on both sides of the 256-byte stack buffer, and an empty one.
 */
#include "base/alloc_format.h"

#include <gtest/gtest.h>

TEST(AllocFormat, ShortAndLongTexts) {
  EXPECT_EQ(alloc_format("%s/%06zu.html", "2023-May", size_t{41}), "2023-May/000041.html");
  std::string long_arg(1000, 'x');
  EXPECT_EQ(alloc_format("<%s>", long_arg.c_str()), "<" + long_arg + ">");
  EXPECT_EQ(alloc_format("%s", ""), "");
}
