/*
 * Runs SQL through the ODBC driver manager, converting text to and from UTF-16 on the way. open()
 * makes an environment and then a connection on it; execute() makes a statement handle for each
 * call, binds the parameters, runs the text and reads the rows through column(). Handles go to
 * their owners once allocated, so an early return frees them. failure() makes an Error from the
 * diagnostics left on a handle, so it must run before the next call on that handle, which would
 * clear them. begin() and endTransaction() switch the connection's autocommit mode.
 */
#include "ledger/odbc.h"

#include <algorithm>
#include <type_traits>

#include "ledger/odbc_api.h"
#include "ledger/odbc_text.h"
#include "ledger/sql_state.h"

static_assert(std::is_same_v<SQLHANDLE, void*>, "the handles' owners hold them as void*");
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the Unicode entry points take UTF-16");

namespace odbc {

// ODBC refuses to free an environment that still has a connection allocated on it, so the
// connection must be closed first.
bool EnvironmentTraits::close(Handle h) { return SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_ENV, h)); }

bool ConnectionTraits::close(Handle h) {
  // Fails harmlessly on a connection that never connected or is lost.
  SQLDisconnect(h);
  return SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, h));
}

bool StatementTraits::close(Handle h) { return SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, h)); }

namespace {

// The entry points take a non-const pointer, hence the mutable string, which must outlive the call
// that reads it.
SQLWCHAR* wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// The driver's words on one line: its messages come in several, indented.
std::string oneLine(std::string_view words) {
  std::string out;
  bool space = false;
  for (const char c : words) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = true;
      continue;
    }
    // A run of blanks becomes one space, written only when another character follows, so none is
    // left at either end: " a\r\n  b " gives "a b".
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The failure of a call on `handle`: the SQLSTATE and the driver's words of
// each record it left, with the first record's meaning as the code. A call
// that left none says which call failed.
Error failure(SQLSMALLINT type, SQLHANDLE handle, std::string_view call) {
  std::string text;
  std::error_code code;
  // Records count from 1. The loop stops at the first one that is not there, and at four in any
  // case, which bounds the text.
  for (SQLSMALLINT record = 1; record <= 4; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, record, state, &native, message,
                                      static_cast<SQLSMALLINT>(std::size(message)), &length))) {
      break;
    }
    const std::string sqlState = fromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
    // The driver reports the full length of its message even when the buffer held only part of it,
    // so the length is limited to the 1023 characters that fit before the terminating zero.
    const size_t kept = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), std::size(message) - 1);
    const std::string words = oneLine(fromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(message), kept)));
    if (record == 1) code = sqlFailureCode(sqlState);
    if (!text.empty()) text += "; ";
    text += sqlState + ": " + words;
  }
  if (text.empty()) text = std::string(call) + " failed and the driver says nothing of why";
  return Error(std::move(text), code);
}

Error failure(const UniqueHandle<ConnectionTraits>& h, std::string_view call) {
  return failure(SQL_HANDLE_DBC, h.get(), call);
}
Error failure(const UniqueHandle<StatementTraits>& h, std::string_view call) {
  return failure(SQL_HANDLE_STMT, h.get(), call);
}

// One column of the current row, read in pieces as long as it goes on.
Expected<Value> column(const UniqueHandle<StatementTraits>& statement, SQLUSMALLINT number) {
  std::u16string text;
  char16_t piece[2048];
  for (;;) {
    SQLLEN indicator = 0;
    // Repeated calls for the same column go on where the last one stopped, and the indicator gives
    // the bytes that were left before the call. A value of 5000 characters reports 10000 bytes,
    // then 5906, then 1812, and arrives as 2047, 2047 and 906 characters.
    const SQLRETURN rc = SQLGetData(statement.get(), number, SQL_C_WCHAR, piece, sizeof piece, &indicator);
    // The driver answers this once the whole value has been handed out; what was gathered so far
    // is then complete.
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return fail(failure(statement, "SQLGetData"));
    // NULL stays distinct from an empty text, which comes back as an empty string.
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    // The piece ends in a terminating zero; a value cut off fills it. A
    // driver that cannot tell the whole length says so by its warning.
    const size_t room = std::size(piece) - 1;
    const bool cut = indicator == SQL_NO_TOTAL ? rc == SQL_SUCCESS_WITH_INFO
                                               : static_cast<size_t>(indicator) / sizeof(char16_t) > room;
    const size_t length = indicator == SQL_NO_TOTAL ? std::char_traits<char16_t>::length(piece)
                                                    : static_cast<size_t>(indicator) / sizeof(char16_t);
    text.append(piece, cut ? room : length);
    if (!cut) break;
  }
  return fromUTF16(text);
}

}  // namespace

Expected<Connection> Connection::open(std::string_view connectionString, const ConnectOptions& options) {
  Connection c;
  c.statementTimeout_ = options.StatementTimeout;
  SQLHANDLE environment = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
    // With no handle allocated there is nothing to ask for diagnostics, so the text is given here.
    return fail("cannot start ODBC: no environment handle (is the driver manager installed?)");
  }
  c.environment_ = UniqueHandle<EnvironmentTraits>(environment);
  // The version must be declared before a connection is allocated; the driver manager refuses the
  // allocation otherwise.
  if (!SQL_SUCCEEDED(
          SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    return fail(failure(SQL_HANDLE_ENV, environment, "SQLSetEnvAttr"));
  }
  SQLHANDLE connection = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
    // A failed allocation leaves its diagnostics on the parent handle, here the environment.
    return fail(failure(SQL_HANDLE_ENV, environment, "SQLAllocHandle"));
  }
  c.connection_ = UniqueHandle<ConnectionTraits>(connection);
  const auto seconds = static_cast<SQLULEN>(options.LoginTimeout.count());
  // The login timeout has an effect only when set before connecting. Zero means to wait without
  // limit.
  if (!SQL_SUCCEEDED(
          SQLSetConnectAttrW(connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0))) {
    return fail(failure(c.connection_, "SQLSetConnectAttr"));
  }
  std::u16string text = toUTF16(withLinkSettings(connectionString, options.Keepalive));
  // With no prompt allowed, a string that lacks something the driver needs fails instead of
  // opening a dialog.
  const SQLRETURN rc =
      SQLDriverConnectW(connection, nullptr, wide(text), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    Error e = failure(c.connection_, "SQLDriverConnect");
    // The original string is enough to search by, since the added settings hold no password.
    e.Text = hidePasswords(e.Text, connectionString);
    return fail(std::move(e));
  }
  return c;
}

Expected<Result> Connection::execute(std::string_view sql, std::span<const Value> parameters) {
  SQLHANDLE handle = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_.get(), &handle))) {
    return fail(failure(connection_, "SQLAllocHandle"));
  }
  // Declared before the buffers, so it is freed on every way out of the function.
  const UniqueHandle<StatementTraits> statement(handle);
  const auto seconds = static_cast<SQLULEN>(statementTimeout_.count());
  // The limit belongs to the statement handle, so it is set anew for each call; zero means no
  // limit.
  if (!SQL_SUCCEEDED(SQLSetStmtAttrW(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0))) {
    return fail(failure(statement, "SQLSetStmtAttr"));
  }

  // The bound buffers stay put until the statement has run.
  std::vector<std::u16string> values(parameters.size());
  // Both vectors get their full size first. Growing them later would move the lengths, and also
  // short strings that are stored inside their objects, away from the addresses already bound.
  std::vector<SQLLEN> lengths(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) {
    SQLPOINTER data = nullptr;
    if (parameters[i]) {
      values[i] = toUTF16(*parameters[i]);
      data = values[i].data();
      lengths[i] = static_cast<SQLLEN>(values[i].size() * sizeof(char16_t));
    } else {
      // The driver sees NULL from this length alone, so the data pointer may stay null.
      lengths[i] = SQL_NULL_DATA;
    }
    // The buffer's size counts the string's terminating zero, so that an
    // empty string has a buffer too.
    const auto size = static_cast<SQLULEN>(std::max<size_t>(values[i].size(), 1));
    const auto bytes = static_cast<SQLLEN>((values[i].size() + 1) * sizeof(char16_t));
    if (!SQL_SUCCEEDED(SQLBindParameter(handle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                                        SQL_WVARCHAR, size, 0, data, bytes, &lengths[i]))) {
      return fail(failure(statement, "SQLBindParameter"));
    }
  }

  std::u16string text = toUTF16(sql);
  const SQLRETURN rc = SQLExecDirectW(handle, wide(text), SQL_NTS);
  Result result;
  // ODBC 3 answers so when an UPDATE or DELETE matched no row, which is a success with a count of
  // zero.
  if (rc == SQL_NO_DATA) {
    result.RowCount = 0;
    return result;
  }
  if (!SQL_SUCCEEDED(rc)) return fail(failure(statement, "SQLExecDirect"));

  SQLLEN count = -1;
  // A failure here is no failure of the statement: the count is just left as it was. Drivers may
  // also give -1 when they do not know it.
  if (SQL_SUCCEEDED(SQLRowCount(handle, &count))) result.RowCount = count;
  SQLSMALLINT columns = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(handle, &columns))) return fail(failure(statement, "SQLNumResultCols"));
  // A statement without a result set has no cursor, and a fetch on it would be an error.
  if (columns == 0) return result;
  for (;;) {
    const SQLRETURN fetched = SQLFetch(handle);
    if (fetched == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(fetched)) return fail(failure(statement, "SQLFetch"));
    Row row;
    row.reserve(static_cast<size_t>(columns));
    // Columns count from 1 and are read in rising order, the only order that every driver supports
    // for SQLGetData.
    for (SQLSMALLINT n = 1; n <= columns; ++n) {
      Expected<Value> value = column(statement, static_cast<SQLUSMALLINT>(n));
      // An error in the middle of the rows drops those already read; the caller gets the whole
      // result or none.
      if (!value) return fail(std::move(value.error()));
      row.push_back(std::move(*value));
    }
    result.Rows.push_back(std::move(row));
  }
  return result;
}

Status Connection::begin() {
  // Nothing is started here: with autocommit off, the driver opens the transaction at the next
  // statement.
  if (!SQL_SUCCEEDED(SQLSetConnectAttrW(connection_.get(), SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
    return fail(failure(connection_, "SQLSetConnectAttr"));
  }
  return {};
}

Status Connection::commit() { return endTransaction(true); }
Status Connection::rollback() { return endTransaction(false); }

Status Connection::endTransaction(bool commit) {
  // The transaction must end before autocommit comes back on, because switching it on commits
  // whatever is still open, and a rollback would then come too late.
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, connection_.get(), commit ? SQL_COMMIT : SQL_ROLLBACK))) {
    return fail(failure(connection_, "SQLEndTran"));
  }
  if (!SQL_SUCCEEDED(SQLSetConnectAttrW(connection_.get(), SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0))) {
    return fail(failure(connection_, "SQLSetConnectAttr"));
  }
  return {};
}

}  // namespace odbc
