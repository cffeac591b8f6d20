/*
 * Pins how a chain of wrapped errors reads as one message, and that a code stays with the error it
 * was given to.
 */
#include "base/error.h"

#include <gtest/gtest.h>

TEST(Error, MessageJoinsTheChainOfCauses) {
  const std::error_code notFound(2, std::system_category());
  Error inner("No such file or directory", notFound);
  Error outer("failed to list ports", Error("Error while enumerating serial ports", inner));
  EXPECT_EQ(outer.message(), "failed to list ports: Error while enumerating serial ports: No such file or directory");
  EXPECT_EQ(inner.message(), "No such file or directory");
  EXPECT_EQ(outer.Cause->Cause->Code, notFound);
  EXPECT_FALSE(outer.Code) << "wrapping gives no code of its own";
}

// The separator depends on a cause being there, not on its having text.
TEST(Error, EmptyCauseTextStillGetsItsSeparator) { EXPECT_EQ(Error("a", Error("")).message(), "a: "); }
