/*
 * Checks the connection string helpers by comparing whole output strings, so that a change to text
 * they should leave alone fails too. The cases cover masking passwords in the string itself,
 * adding link settings, and removing passwords from other text.
 */
#include "ledger/connection_string.h"

#include <gtest/gtest.h>

TEST(MaskPasswords, HidesEveryPasswordValue) {
  struct Case {
    const char* Given;
    const char* Shown;
  };
  // The mask replaces everything from the "=" to the next separator, blanks included, so "pwd =
  // s3cret ;" becomes "pwd =***;". An unclosed brace takes the rest of the string with it. Only a
  // whole key counts, so PwdHint and a value of "pwd" stay.
  const Case cases[] = {
      {"Driver={PostgreSQL Unicode};Uid=owner;Pwd=s3cret;Port=5432;",
       "Driver={PostgreSQL Unicode};Uid=owner;Pwd=***;Port=5432;"},
      {"Uid=owner;PASSWORD=s3cret", "Uid=owner;PASSWORD=***"},
      {"pwd = s3cret ;Server=db", "pwd =***;Server=db"},
      // Braces may hold semicolons and doubled closing braces.
      {"Pwd={a;b}}c};Server=db;", "Pwd=***;Server=db;"},
      {"Pwd={a;b;Server=db", "Pwd=***"},
      {"Password=one;Pwd=two;", "Password=***;Pwd=***;"},
      {"Pwd=;Uid=x", "Pwd=***;Uid=x"},
      {"Driver={x};Database=pwd;Uid=pwd", "Driver={x};Database=pwd;Uid=pwd"},
      {"PwdHint=x;Server=db", "PwdHint=x;Server=db"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(maskPasswords(c.Given), c.Shown) << c.Given;
}

TEST(WithLinkSettings, AddsKeepalivesAndTurnsOffTheDriversLogs) {
  // The user timeout is the idle time plus all the probes, in milliseconds: (10 + 5 * 3) * 1000 =
  // 25000.
  EXPECT_EQ(withLinkSettings("Driver={PostgreSQL Unicode};Server=db", Keepalives{}),
            "Driver={PostgreSQL Unicode};Server=db;KeepaliveTime=10;KeepaliveInterval=5;"
            "pqopt={keepalives_count=3 tcp_user_timeout=25000};CommLog=0;Debug=0;");
}

TEST(WithLinkSettings, KeepsWhatTheStringSaysItself) {
  // The KeepaliveInterval inside the braces is part of the password and names no setting, so that
  // one is still added; the lower-case keepalivetime does count as named.
  EXPECT_EQ(withLinkSettings("Server=db;keepalivetime=60;Pwd={x;KeepaliveInterval=1};pqopt={sslmode=require};"
                             "CommLog=1;Debug=1;",
                             Keepalives{}),
            "Server=db;keepalivetime=60;Pwd={x;KeepaliveInterval=1};pqopt={sslmode=require};CommLog=1;Debug=1;"
            "KeepaliveInterval=5;");
}

TEST(HidePasswords, HidesThePasswordsOfTheStringWhereverTheyStand) {
  struct Case {
    const char* Text;
    const char* ConnectionString;
    const char* Shown;
  };
  // Passwords are sought as the driver takes them: blanks trimmed, braces removed and "}}" read as
  // "}". An empty password is passed over, since an empty text would be found everywhere.
  const Case cases[] = {
      {"login as owner with s3cret failed", "Uid=owner;Pwd=s3cret;", "login as owner with *** failed"},
      {"s3cret and s3cret", "PWD= s3cret ", "*** and ***"},
      {"a;b}c refused", "Pwd={a;b}}c};Server=db", "*** refused"},
      {"x1 and y2", "Password=x1;Pwd=y2", "*** and ***"},
      {"nothing to hide", "Uid=owner;Pwd=;", "nothing to hide"},
      {"owner", "Uid=owner;Pwd=s3cret", "owner"},
  };
  for (const Case& c : cases) EXPECT_EQ(hidePasswords(c.Text, c.ConnectionString), c.Shown) << c.Text;
}
