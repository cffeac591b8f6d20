#pragma once

#include <string_view>
#include <system_error>

// What a failed ODBC call means to its caller, told by its SQLSTATE: the
// link to the server is lost (reconnect, then try again), or the statement
// ran past its time. An Error from the ODBC layer carries it as its code.
enum class SqlFailure {
  LinkLost = 1,
  TimedOut,
};

const std::error_category& sqlFailureCategory();
std::error_code make_error_code(SqlFailure failure);

template <>
struct std::is_error_code_enum<SqlFailure> : std::true_type {};

// Whether a SQLSTATE says that the connection is gone: the connection
// exceptions (class 08), and the server's own words for a session it ended
// (57P01 shut down, 57P02 crashed, 57P03 not taking connections yet). The
// PostgreSQL driver makes every connection that cannot be made 08001, a
// refused login too: only its words tell that one apart.
bool isLinkLost(std::string_view sqlState);

// Whether a SQLSTATE says that a statement or a login ran out of its time:
// the driver's own timeout (HYT00, HYT01), or the server's statement_timeout
// cancelling it (57014).
bool isTimeout(std::string_view sqlState);

// The code of a failure with this SQLSTATE; none when it is neither.
std::error_code sqlFailureCode(std::string_view sqlState);
