/*
 * Runs odbc::Connection against a live PostgreSQL server and checks values, row counts,
 * transactions and error codes. The tests open their own connections, so a link broken in one is
 * not used by the next. The parameterized tests at the end bring faults about through
 * ledger_server::request(), check for its "done" before going on, and expect the failure to carry
 * SqlFailure::LinkLost. Driver texts that vary with the fault are printed to the log rather than
 * compared.
 */
#include "ledger/odbc.h"

#include <gtest/gtest.h>

#include <regex>

#include "ledger/sql_state.h"
#include "testing/ledger_server.h"

namespace {

using odbc::Connection;
using odbc::Row;

// Runs against the server of tests/ledger_test.py, which a missing server
// fails rather than skips.
class Odbc : public testing::Test {
protected:
  // A fatal failure here makes GoogleTest pass over the test body, so the tests need not check the
  // address again; TearDown still runs.
  void SetUp() override {
    if (ledger_server::direct().empty()) GTEST_FAIL() << "no ledger server: run through tests/ledger_test.py";
  }
  // Runs after a failed assertion has left a test early too, so a link silenced by one test does
  // not stay silent for the next. Tests that silenced nothing also expect "done".
  void TearDown() override { EXPECT_EQ(ledger_server::request("heal"), "done"); }
};

TEST_F(Odbc, Connects) {
  Expected<Connection> c = Connection::open(ledger_server::direct());
  ASSERT_TRUE(c) << c.error().message();
  const Expected<odbc::Result> r = c->execute("SELECT current_database(), 1 + 1");
  ASSERT_TRUE(r) << r.error().message();
  // The sum arrives as the text "2", not as a number, because a Value holds text whatever the
  // column's type.
  EXPECT_EQ(r->Rows, (std::vector<Row>{{"provision", "2"}}));
}

TEST_F(Odbc, TextParametersAndNullsRoundTripUnchanged) {
  Expected<Connection> c = Connection::open(ledger_server::direct());
  ASSERT_TRUE(c) << c.error().message();
  // A temporary table belongs to its session: the whole test has to stay on this one connection,
  // and nothing is left behind for a later run.
  ASSERT_TRUE(c->execute("CREATE TEMPORARY TABLE units (label text PRIMARY KEY, note text, n integer)"));
  // These rows are both the parameters and the expected result. They keep NULL apart from the
  // empty string, and hold quotes, a semicolon and question marks that must pass as data, not as
  // SQL.
  const std::vector<Row> rows = {
      {"K-0001", "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x94\x91", "1"},
      {"K-0002", std::nullopt, std::nullopt},
      {"K-0003", "", "-7"},
      {"K-0004", "it's a \"quote\", a back\\slash; and ? marks", "0"},
      // Longer than one piece of a read.
      {"K-0005", std::string(5000, 'x') + "\xC3\xA9", "5000"},
  };
  for (const Row& row : rows) {
    // The cast is there because the parameter is text while the column is an integer; a NULL
    // passes through it as NULL.
    const Expected<odbc::Result> r = c->execute("INSERT INTO units VALUES (?, ?, ?::integer)", row);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->RowCount, 1);
  }
  // The order by label matches the order of `rows`, which the comparison of whole vectors depends
  // on.
  const Expected<odbc::Result> all = c->execute("SELECT label, note, n FROM units ORDER BY label");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->Rows, rows);

  const Expected<odbc::Result> one = c->execute("SELECT note IS NULL, n FROM units WHERE label = ?", {"K-0002"});
  ASSERT_TRUE(one) << one.error().message();
  // The driver gives the boolean true as "1"; the NULL in n comes back as no value.
  EXPECT_EQ(one->Rows, (std::vector<Row>{{"1", std::nullopt}}));

  const Expected<odbc::Result> updated = c->execute("UPDATE units SET n = n + 1 WHERE n >= ?::integer", {"0"});
  ASSERT_TRUE(updated) << updated.error().message();
  // Of the values 1, NULL, -7, 0 and 5000, the condition holds for 1, 0 and 5000. Comparing NULL
  // yields NULL, which selects no row.
  EXPECT_EQ(updated->RowCount, 3);
  const Expected<odbc::Result> none = c->execute("DELETE FROM units WHERE label = ?", {"K-9999"});
  ASSERT_TRUE(none) << none.error().message();
  // No match is a success with a count of 0, distinct from the -1 of an unknown count.
  EXPECT_EQ(none->RowCount, 0);
}

TEST_F(Odbc, ATransactionCommitsOrRollsBackAsOne) {
  Expected<Connection> c = Connection::open(ledger_server::direct());
  ASSERT_TRUE(c) << c.error().message();
  // Created before begin(), under autocommit, so that the rollback below takes back the inserts
  // and not the table itself.
  ASSERT_TRUE(c->execute("CREATE TEMPORARY TABLE issued (label text)"));
  ASSERT_TRUE(c->begin());
  ASSERT_TRUE(c->execute("INSERT INTO issued VALUES (?)", {"gone"}));
  ASSERT_TRUE(c->execute("INSERT INTO issued VALUES (?)", {"gone too"}));
  ASSERT_TRUE(c->rollback());
  ASSERT_TRUE(c->begin());
  ASSERT_TRUE(c->execute("INSERT INTO issued VALUES (?)", {"kept"}));
  ASSERT_TRUE(c->commit());
  // Autocommit again: this one stays without a commit.
  ASSERT_TRUE(c->execute("INSERT INTO issued VALUES (?)", {"kept too"}));
  // With no transaction open, rollback() must still succeed and undo nothing. Had autocommit
  // stayed off after commit(), it would remove "kept too" here.
  ASSERT_TRUE(c->rollback());
  const Expected<odbc::Result> r = c->execute("SELECT label FROM issued ORDER BY label");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Rows, (std::vector<Row>{{"kept"}, {"kept too"}}));
}

TEST_F(Odbc, AFailedStatementSaysWhyWithItsSqlState) {
  Expected<Connection> c = Connection::open(ledger_server::direct());
  ASSERT_TRUE(c) << c.error().message();
  const Expected<odbc::Result> r = c->execute("SELECT * FROM no_such_table");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text.starts_with("42P01: ")) << r.error().Text;
  EXPECT_NE(r.error().Text.find("no_such_table"), std::string::npos) << r.error().Text;
  // 42P01 is neither a lost link nor a timeout, so the code stays empty and only the text tells
  // the cause.
  EXPECT_EQ(r.error().Code, std::error_code());
  EXPECT_TRUE(c->execute("SELECT 1")) << "the connection serves on";
}

TEST_F(Odbc, AStatementPastItsTimeoutIsCancelled) {
  odbc::ConnectOptions options;
  options.StatementTimeout = std::chrono::seconds(1);
  Expected<Connection> c = Connection::open(ledger_server::direct(), options);
  ASSERT_TRUE(c) << c.error().message();
  // The sleep far outlasts the one-second limit, so success would mean that the limit was not
  // applied.
  const Expected<odbc::Result> r = c->execute("SELECT pg_sleep(20)");
  ASSERT_FALSE(r);
  std::cout << "timeout: " << r.error().Text << std::endl;
  EXPECT_EQ(r.error().Code, SqlFailure::TimedOut) << r.error().Text;
  const Expected<odbc::Result> next = c->execute("SELECT 1");
  EXPECT_TRUE(next) << "the connection serves on: " << next.error().message();
}

TEST_F(Odbc, AWrongPasswordIsRefusedInTheDriversWordsWithoutThePassword) {
  const std::string secret = "Wrong-Secret-4242";
  // Replaces everything from "Pwd=" up to the next semicolon. Were there no such key, the string
  // would stay as it is and the login would succeed, which fails the assertion below.
  const std::string s = std::regex_replace(ledger_server::direct(), std::regex("Pwd=[^;]*"), "Pwd=" + secret);
  const Expected<Connection> c = Connection::open(s);
  ASSERT_FALSE(c);
  std::cout << "wrong password: " << c.error().message() << std::endl;
  // The words are checked and not the code, since a refused login shares SQLSTATE 08001 with a
  // server that cannot be reached.
  EXPECT_NE(c.error().message().find("password authentication failed"), std::string::npos) << c.error().message();
  EXPECT_EQ(c.error().message().find(secret), std::string::npos) << c.error().message();
}

// The link lost in each way it can be: the server restarted (at once, as a
// crash) or stopped, or the network between cut; between two statements or
// in the middle of one. The statement fails as a lost link, the connection
// stays lost, and a new one works once the server is back.
struct LostLink {
  // Shown in the log, and turned into the test's name, so it must be unique in the table.
  const char* Name;
  bool Relayed;
  // The request that breaks the link; "-after 700" is added to it when a statement is to be
  // running.
  const char* Action;
  bool DuringStatement;
  // Null for a restart, which needs no second request; the check that a new connection is refused
  // is then left out as well.
  const char* Recovery;  // what brings the server back, if it is gone
};

class OdbcLostLink : public Odbc, public testing::WithParamInterface<LostLink> {};

TEST_P(OdbcLostLink, IsTold) {
  const LostLink& c = GetParam();
  const std::string target = c.Relayed ? ledger_server::relayed() : ledger_server::direct();
  odbc::ConnectOptions options;
  options.LoginTimeout = std::chrono::seconds(5);
  Expected<Connection> connection = Connection::open(target, options);
  ASSERT_TRUE(connection) << connection.error().message();
  ASSERT_TRUE(connection->execute("SELECT 1"));

  Expected<odbc::Result> r;
  if (c.DuringStatement) {
    // Requested before the statement, because execute() holds this thread until it returns. The
    // 20-second sleep is shorter than the default statement timeout of 30 seconds, so a timeout
    // cannot come first and pass for the failure.
    ASSERT_EQ(ledger_server::request(std::string(c.Action) + "-after 700"), "done");
    r = connection->execute("SELECT pg_sleep(20)");
  } else {
    ASSERT_EQ(ledger_server::request(c.Action), "done");
    r = connection->execute("SELECT 1");
  }
  ASSERT_FALSE(r);
  std::cout << "lost link, " << c.Name << ": " << r.error().Text << std::endl;
  EXPECT_EQ(r.error().Code, SqlFailure::LinkLost) << r.error().Text;

  ASSERT_EQ(ledger_server::request("wait"), "done");
  // The old connection must go on failing even where the server is up again: its session is gone,
  // and with it any transaction or temporary table, so reconnecting is left to the caller.
  const Expected<odbc::Result> again = connection->execute("SELECT 1");
  ASSERT_FALSE(again);
  std::cout << "lost link, " << c.Name << ", once more: " << again.error().Text << std::endl;
  EXPECT_EQ(again.error().Code, SqlFailure::LinkLost) << again.error().Text;

  if (c.Recovery) {
    // While the server is stopped or the network cut, a new connection must fail with the same
    // code, so a caller can treat both as a reason to try again.
    const Expected<Connection> refused = Connection::open(target, options);
    ASSERT_FALSE(refused);
    std::cout << "lost link, " << c.Name << ", reconnecting: " << refused.error().Text << std::endl;
    EXPECT_EQ(refused.error().Code, SqlFailure::LinkLost) << refused.error().Text;
    ASSERT_EQ(ledger_server::request(c.Recovery), "done");
  }
  Expected<Connection> anew = Connection::open(target, options);
  ASSERT_TRUE(anew) << anew.error().message();
  const Expected<odbc::Result> back = anew->execute("SELECT 1");
  EXPECT_TRUE(back) << back.error().message();
}

// A link that dies in silence, every packet lost with no word to either
// end: the keepalives notice it while a statement waits for its answer, and
// the time that sent data may go unacknowledged when a statement is sent.
class OdbcSilentLink : public Odbc, public testing::WithParamInterface<bool> {};

TEST_P(OdbcSilentLink, IsToldAfterTheKeepalivesTime) {
  if (ledger_server::silence() != "yes") GTEST_SKIP() << "cannot silence the link: " << ledger_server::silence();
  const bool duringStatement = GetParam();
  odbc::ConnectOptions options;
  options.LoginTimeout = std::chrono::seconds(5);
  // One idle second and two probes a second apart find the dead link after about 3 seconds, well
  // before the sleep of 20 or the statement timeout of 30 could end the wait.
  options.Keepalive = {.Idle = std::chrono::seconds(1), .Interval = std::chrono::seconds(1), .Probes = 2};
  Expected<Connection> connection = Connection::open(ledger_server::direct(), options);
  ASSERT_TRUE(connection) << connection.error().message();
  ASSERT_TRUE(connection->execute("SELECT 1"));

  Expected<odbc::Result> r;
  if (duringStatement) {
    ASSERT_EQ(ledger_server::request("silence-after 700"), "done");
    r = connection->execute("SELECT pg_sleep(20)");
  } else {
    ASSERT_EQ(ledger_server::request("silence"), "done");
    r = connection->execute("SELECT 1");
  }
  ASSERT_FALSE(r);
  std::cout << "silent link, " << (duringStatement ? "during" : "between") << " statements: " << r.error().Text
            << std::endl;
  EXPECT_EQ(r.error().Code, SqlFailure::LinkLost) << r.error().Text;

  // Healed here and not only in TearDown, because the new connection needs the link.
  ASSERT_EQ(ledger_server::request("heal"), "done");
  Expected<Connection> anew = Connection::open(ledger_server::direct(), options);
  ASSERT_TRUE(anew) << anew.error().message();
  EXPECT_TRUE(anew->execute("SELECT 1"));
}

INSTANTIATE_TEST_SUITE_P(Ways, OdbcSilentLink, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "during_a_statement" : "between_statements";
                         });

// The cut cases go through the relayed address and the others connect directly. Each fault appears
// twice, between statements and during one.
INSTANTIATE_TEST_SUITE_P(Ways, OdbcLostLink,
                         testing::Values(LostLink{"restart between statements", false, "restart", false, nullptr},
                                         LostLink{"restart during a statement", false, "restart", true, nullptr},
                                         LostLink{"stop between statements", false, "stop", false, "start"},
                                         LostLink{"stop during a statement", false, "stop", true, "start"},
                                         LostLink{"cut between statements", true, "cut", false, "restore"},
                                         LostLink{"cut during a statement", true, "cut", true, "restore"}),
                         [](const testing::TestParamInfo<LostLink>& info) {
                           std::string name = info.param.Name;
                           // Test names may not contain spaces: "cut during a statement" becomes
                           // "cut_during_a_statement".
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

}  // namespace
