#include "station/device_session.h"

#include <gtest/gtest.h>

namespace {

// The first line is judged as the device sent it, whatever the mask shows.
TEST(DeviceSession, JudgesTheFirstLine) {
  EXPECT_EQ(judgeAnswer("OK", std::nullopt), DeviceResult::Ok);
  EXPECT_EQ(judgeAnswer("READY v2", std::string("READY")), DeviceResult::Ok);
  EXPECT_EQ(judgeAnswer("ready", std::string("READY")), DeviceResult::UnexpectedAnswer);
  EXPECT_EQ(judgeAnswer("OK tok-1234", std::string("tok-1234")), DeviceResult::Ok);
}

}  // namespace
