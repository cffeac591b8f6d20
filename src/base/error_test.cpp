#include "base/error.h"

#include <gtest/gtest.h>

TEST(Error, MessageJoinsTheChainOfCauses) {
  Error inner = Error::system(2, "No such file or directory");
  Error outer("failed to list ports", Error("Error while enumerating serial ports", inner));
  EXPECT_EQ(outer.message(),
            "failed to list ports: Error while enumerating serial ports: No such file or directory");
  EXPECT_EQ(inner.message(), "No such file or directory");
  EXPECT_EQ(outer.Cause->Cause->Code, 2);
  EXPECT_EQ(outer.Cause->Cause->Domain, ErrorDomain::System);
}

TEST(Error, EmptyCauseTextStillGetsItsSeparator) {
  EXPECT_EQ(Error("a", Error("")).message(), "a: ");
}
