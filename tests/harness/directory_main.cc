// main() of the test binaries that need the test directory.
#include <gtest/gtest.h>

#include "directory_environment.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new zqtest::DirectoryEnvironment());
  return RUN_ALL_TESTS();
}
