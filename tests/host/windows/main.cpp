// The Windows tests' entry point: the executables are linked with -municode, so the command line
// arrives as UTF-16 through wmain.
#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
