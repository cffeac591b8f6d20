#include "ledger/sql_state.h"

#include <gtest/gtest.h>

TEST(SqlState, TellsALostLinkAndATimeoutFromOtherFailures) {
  struct Case {
    const char* State;
    std::error_code Code;
  };
  const Case cases[] = {
      {"08001", SqlFailure::LinkLost},  // could not connect
      {"08S01", SqlFailure::LinkLost},  // communication link failure
      {"08003", SqlFailure::LinkLost},  // connection not open
      {"57P01", SqlFailure::LinkLost},  // the server shut down
      {"57P02", SqlFailure::LinkLost},  // the server crashed
      {"57P03", SqlFailure::LinkLost},  // the server is starting
      {"HYT00", SqlFailure::TimedOut},  // the driver's own timeout
      {"HYT01", SqlFailure::TimedOut},  // the login's timeout
      {"57014", SqlFailure::TimedOut},  // cancelled by statement_timeout
      {"28P01", {}},                    // a wrong password is no lost link
      {"23505", {}},                    // a unique key
      {"42P01", {}},                    // no such table
      {"HY000", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlFailureCode(c.State), c.Code) << c.State;
}
