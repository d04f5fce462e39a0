// The main of every test program: the caller's steering variables go before the first test.
#include <gtest/gtest.h>

#include "support/environment.h"

int main(int argc, char** argv) {
  qv_test::drop_steering_variables();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
