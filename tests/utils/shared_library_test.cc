/*
 * Checks loading a shared library at run time: a failed open gives an error carrying the caller's
 * label, and failed lookups are gathered until Bound() is asked.
 */
#include "utils/shared_library.h"

#include <gtest/gtest.h>

namespace kyt {
namespace {

TEST(SharedLibrary, AMissingLibraryIsNamedInTheError) {
  auto lib = SharedLibrary::Open("libkyt-no-such-library.so.9", "the test library");
  ASSERT_FALSE(lib);
  EXPECT_TRUE(lib.error().Message().starts_with("cannot load the test library: "))
      << lib.error().Message();
}

TEST(SharedLibrary, BindsFunctionsAndNamesEveryMissingOne) {
  auto lib = SharedLibrary::Open("libc.so.6", "libc");
  ASSERT_TRUE(lib) << lib.error().Message();
  int (*getpid)() = nullptr;
  lib->Bind(getpid, "getpid");
  ASSERT_NE(getpid, nullptr);
  EXPECT_GT(getpid(), 0);
  EXPECT_TRUE(lib->Bound());

  void (*first)() = nullptr;
  void (*second)() = nullptr;
  // Neither failed lookup stops the other; Bound() lists both in binding order after the label
  // given to Open.
  lib->Bind(first, "kyt_no_such_function");
  lib->Bind(second, "kyt_nor_this_one");
  EXPECT_EQ(first, nullptr);
  auto bound = lib->Bound();
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().Message(), "libc lacks kyt_no_such_function, kyt_nor_this_one");
}

}  // namespace
}  // namespace kyt
