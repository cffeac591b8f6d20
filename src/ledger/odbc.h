#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ledger/connection_string.h"
#include "platform/unique_handle.h"

// ODBC, wrapped once: a connection to the database and the statements run on
// it, through the Unicode entry points, with text in and text out. Every
// failure is an Error whose text is the SQLSTATE and the driver's words
// ("08001: could not connect to server: Connection refused") and whose code
// says whether the link is lost or time ran out (sql_state.h). No error
// shows a password of the connection string.
namespace odbc {

// A value as the database holds it, in text; no value is SQL's NULL.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

struct Result {
  std::vector<Row> Rows;
  // The rows that an INSERT, UPDATE or DELETE touched; -1 where the driver
  // cannot tell.
  long long RowCount = -1;
};

struct ConnectOptions {
  // How long the connection itself may take.
  std::chrono::seconds LoginTimeout{10};
  // How long one statement may take before the server cancels it.
  std::chrono::seconds StatementTimeout{30};
  Keepalives Keepalive;
};

// The ODBC handles, each freed by its owner. A connection's handle
// disconnects before it is freed.
struct EnvironmentTraits {
  using Handle = void*;
  static Handle none() { return nullptr; }
  static bool valid(Handle h) { return h != nullptr; }
  static bool close(Handle h);
};
struct ConnectionTraits {
  using Handle = void*;
  static Handle none() { return nullptr; }
  static bool valid(Handle h) { return h != nullptr; }
  static bool close(Handle h);
};
struct StatementTraits {
  using Handle = void*;
  static Handle none() { return nullptr; }
  static bool valid(Handle h) { return h != nullptr; }
  static bool close(Handle h);
};

class Connection {
public:
  // Connects with the driver's keepalives added to the string; autocommit
  // is on.
  static Expected<Connection> open(std::string_view connectionString, const ConnectOptions& options = {});

  // Runs one statement, with `?` in it standing for each parameter in turn,
  // and reads every row it gives.
  Expected<Result> execute(std::string_view sql, std::span<const Value> parameters = {});
  Expected<Result> execute(std::string_view sql, std::initializer_list<Value> parameters) {
    return execute(sql, std::span<const Value>(parameters.begin(), parameters.size()));
  }

  // A transaction: from begin() until commit() or rollback() the
  // statements count as one; autocommit comes back after either.
  Status begin();
  Status commit();
  Status rollback();

private:
  Connection() = default;
  Status endTransaction(bool commit);

  // Declared in this order so that the connection goes before its
  // environment.
  UniqueHandle<EnvironmentTraits> environment_;
  UniqueHandle<ConnectionTraits> connection_;
  std::chrono::seconds statementTimeout_{};
};

}  // namespace odbc
