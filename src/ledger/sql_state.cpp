/*
 * Sorts SQLSTATEs into lost links, timeouts and the rest, and wraps the first two as
 * std::error_code values in a category of their own.
 */
#include "ledger/sql_state.h"

#include <string>

namespace {

class SqlFailureCategory : public std::error_category {
public:
  const char* name() const noexcept override { return "sql"; }
  std::string message(int value) const override {
    switch (static_cast<SqlFailure>(value)) {
      case SqlFailure::LinkLost: return "the link to the database is lost";
      case SqlFailure::TimedOut: return "the database did not answer in time";
    }
    return "unknown failure";
  }
};

}  // namespace

// One shared instance, because error codes compare their categories by address.
const std::error_category& sqlFailureCategory() {
  static const SqlFailureCategory category;
  return category;
}

std::error_code make_error_code(SqlFailure failure) { return {static_cast<int>(failure), sqlFailureCategory()}; }

bool isLinkLost(std::string_view sqlState) {
  // Class 08 matches by prefix, but class 57 state by state, since 57014 belongs to it and is a
  // timeout.
  return sqlState.starts_with("08") || sqlState == "57P01" || sqlState == "57P02" || sqlState == "57P03";
}

bool isTimeout(std::string_view sqlState) { return sqlState == "HYT00" || sqlState == "HYT01" || sqlState == "57014"; }

std::error_code sqlFailureCode(std::string_view sqlState) {
  if (isLinkLost(sqlState)) return SqlFailure::LinkLost;
  if (isTimeout(sqlState)) return SqlFailure::TimedOut;
  return {};
}
