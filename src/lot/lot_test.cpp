/*
 * Checks how a lot, a CSV table with a row for a unit and columns named after settings, is parsed,
 * refused, searched and laid over a configuration. The broader tests walk tables of cases: each
 * text goes through parseLot, and either its error message or the columns, rows and cells it gives
 * are compared in full. A whole table runs inside one test body, so the text of the current case
 * is traced to tell which one failed. Texts are parsed under the name lot.csv, with which the
 * expected messages begin; only the last test goes through loadLot and files on disk.
 */
#include "lot/lot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

using namespace std::literals;

namespace {

// Gives the empty text when the lot parses, so a case that is accepted by surprise fails the
// comparison with its expected message.
std::string faultOf(std::string_view text) {
  auto lot = parseLot(text, "lot.csv");
  return lot ? "" : lot.error().message();
}

// Collects the normalised keys, not the headers as written: WiFi.SSID comes out as wifi.ssid. A
// column with an empty header is not among the lot's columns and gives no key.
std::vector<std::string> keys(const Lot& lot) {
  std::vector<std::string> out;
  for (const LotColumn& c : lot.columns()) out.push_back(c.Key);
  return out;
}

// Every row's cells, as the lot gives them.
std::vector<std::vector<std::string>> cells(const Lot& lot) {
  std::vector<std::vector<std::string>> out;
  for (size_t row = 0; row < lot.rowCount(); ++row) {
    // This name hides the function's own inside the loop. The reference stays good because the
    // outer vector grows again only in the next round, when a new one is taken.
    auto& cells = out.emplace_back();
    // The index counts the lot's columns, not the file's: under the header unit,,wifi.ssid index 1
    // is wifi.ssid. A row shorter than the header is still asked for each column and must answer
    // with empty text.
    for (size_t column = 0; column < lot.columns().size(); ++column) cells.emplace_back(lot.cell(row, column));
  }
  return out;
}

// A text that must be refused, with its complete message, position and count of further faults
// included.
struct FaultCase {
  // Owns its characters because some texts are put together at run time, and because the UTF-16
  // texts hold NUL bytes, which would end a plain literal early; they carry the s suffix for that
  // reason.
  std::string Text;
  std::string Fault;
  // What must not appear in the fault: a secret's value.
  std::string_view Secret = {};
};

// Rows and columns are counted from 1 and the header is row 1, so the first unit stands in row 2.
// The header in parentheses is trimmed but keeps its case: " Language " is told as (Language). A
// literal is split after a hex escape when the next character is itself a hex digit, since "\x9B2"
// would be read as a single escape.
const FaultCase faults[] = {
    // columns
    {"unit,wifi.pasword\nA1,x\n", "lot.csv, row 1, column 2: no setting is called wifi.pasword"},
    {"wfi.ssid", "lot.csv, row 1, column 1: column 1's header names no setting (is the header row missing?)"},
    {"wifi.ssid.name", "lot.csv, row 1, column 1: no setting is called wifi.ssid.name"},
    {"wifi.pass word", "lot.csv, row 1, column 1: column 1's header names no setting"},
    {"wifi..ssid", "lot.csv, row 1, column 1: column 1's header names no setting"},
    {"units", "lot.csv, row 1, column 1: column 1's header names no setting (is the header row missing?)"},
    {"unit;wifi.ssid;wifi.password\nA1;net;pw\n",
     "lot.csv, row 1, column 1: column 1's header names no setting (the cells of a lot are separated by commas)"},
    {"wifi", "lot.csv, row 1, column 1: wifi is a table of settings, not a setting"},
    {"unit,Authorization.Token", "lot.csv, row 1, column 2: authorization.token is a table of settings, not a setting"},
    {"wifi.ssid,language,WiFi.SSID", "lot.csv, row 1, column 3: column 1 names wifi.ssid as well"},
    {"unit,wifi.ssid,UNIT", "lot.csv, row 1, column 3: column 1 is the unit column as well"},
    {"unit,wifi.ssid\xE9", "lot.csv, row 1, column 2: not valid UTF-8: save the lot as CSV UTF-8"},
    // a column with a fault is not checked further, but every fault is counted
    {"wifi.pasword,language\nx,EN\n", "lot.csv, row 1, column 1: no setting is called wifi.pasword (and 1 more)"},

    // cells of each kind of setting
    {"unit,wifi.ssid\nA1,caf\xE9\n",
     "lot.csv, row 2, column 2 (wifi.ssid): not valid UTF-8: save the lot as CSV UTF-8"},
    {"unit,wifi.password\nA1,s3cr\xE9t-value\n",
     "lot.csv, row 2, column 2 (wifi.password): not valid UTF-8: save the lot as CSV UTF-8", "s3cr"},
    {"unit,Authorization.OAuth_Password.Client_Secret\nA1,\"tops,\xC3\"\n",
     "lot.csv, row 2, column 2 (Authorization.OAuth_Password.Client_Secret): not valid UTF-8: save the lot as CSV "
     "UTF-8",
     "tops"},
    {"unit\nA\xF0\x9F\x98\n", "lot.csv, row 2, column 1 (unit): not valid UTF-8: save the lot as CSV UTF-8"},
    {"unit,language\nA1,ES\n", "lot.csv, row 2, column 2 (language): not one of en, es, ca"},
    {"unit, Language \nA1, es\n", "lot.csv, row 2, column 2 (Language): not one of en, es, ca"},
    {"unit,wifi.type\nA1,wpa3\n", "lot.csv, row 2, column 2 (wifi.type): not one of wpa2, wpa2_eap"},
    {"unit,authorization.type\nA1,2\n",
     "lot.csv, row 2, column 2 (authorization.type): not one of none, token, oauth_password"},

    // units
    {"unit,wifi.ssid\nA1,x\nA2,y\nA1,z\n",
     "lot.csv, row 4, column 1 (unit): the same label as row 2: each unit's label is its own"},
    {"wifi.ssid,unit\nx,A1\ny,A1\nz,A1\n",
     "lot.csv, row 3, column 2 (unit): the same label as row 2: each unit's label is its own (and 1 more)"},
    {"unit,wifi.ssid\nA1,x\n,y\n", "lot.csv, row 3, column 1 (unit): a unit with no label: give each unit its label"},
    {"unit,wifi.ssid\nA1,x\n A2,y\n", "lot.csv, row 3, column 1 (unit): the label begins or ends with a blank"},
    {"unit,wifi.ssid\n\"A1\t\",x\n", "lot.csv, row 2, column 1 (unit): the label begins or ends with a blank"},
    {"unit,wifi.ssid\n\"K-00\n42\",x\n",
     "lot.csv, row 2, column 1 (unit): the label holds a line break or another control character: a label is one line"},
    {"unit\nK\xC2\x9B"
     "2\n",
     "lot.csv, row 2, column 1 (unit): the label holds a line break or another control character: a label is one line"},
    {"unit\nK\xE2\x80\xA8"
     "2\n",
     "lot.csv, row 2, column 1 (unit): the label holds a line break or another control character: a label is one line"},
    {"unit\n-0042\n",
     "lot.csv, row 2, column 1 (unit): the label begins with =, +, - or @, which a spreadsheet takes for a formula"},
    {"unit\n\xEF\xBC\x9D"
     "1+1\n",
     "lot.csv, row 2, column 1 (unit): the label begins with =, +, - or @, which a spreadsheet takes for a formula"},
    {"unit\n\xC2\xA0K-1\n",
     "lot.csv, row 2, column 1 (unit): the label holds U+00A0, which is not printed as a "
     "character: a label is plain text"},
    {"unit\nK-\xE2\x80\xAE"
     "1\n",
     "lot.csv, row 2, column 1 (unit): the label holds U+202E, which is not printed as a "
     "character: a label is plain text"},
    {"unit\n\xE3\x80\x80\n",
     "lot.csv, row 2, column 1 (unit): the label holds U+3000, which is not printed as a "
     "character: a label is plain text"},
    {"unit\n@K\n",
     "lot.csv, row 2, column 1 (unit): the label begins with =, +, - or @, which a spreadsheet takes for a formula"},
    {"unit\nK\n" +
         [] {
           std::string label;
           // One character over the bound of 64. The letters lie outside ASCII, so their bytes
           // outnumber them; the label of 64 such letters in FindUnitByLabel must be accepted, and
           // the two cases together fix the bound as one of characters.
           for (int i = 0; i < 65; ++i) label += "é";
           return label;
         }() +
         "\n",
     "lot.csv, row 3, column 1 (unit): the label is longer than 64 characters"},
    {"unit\n" + std::string(65, 'x') + "\n", "lot.csv, row 2, column 1 (unit): the label is longer than 64 characters"},
    // the first fault in the file is told, whichever check found it
    {"unit,language\nA1,en\nA1,es\nA3,XX\n",
     "lot.csv, row 3, column 1 (unit): the same label as row 2: each unit's label is its own (and 1 more)"},
    {"unit,language\nA1,en\nA2,XX\nA1,es\n", "lot.csv, row 3, column 2 (language): not one of en, es, ca (and 1 more)"},

    // cells outside the columns
    {"unit,wifi.ssid\nA1,x,extra\n", "lot.csv, row 2, column 3: a value beyond the header's 2 columns"},
    {"unit,,wifi.ssid\nA1,v,x\n", "lot.csv, row 2, column 2: a value in a column with no header"},

    // the CSV itself
    {"unit,wifi.password\nA1,\"secret\nA2,x\n",
     "lot.csv, row 2, column 2 (wifi.password): the quoted cell is not closed", "secret"},
    {"unit,wifi.ssid\nA1,\"x\"y\n", "lot.csv, row 2, column 2 (wifi.ssid): text after the closing quote"},
    {"unit,\"wifi.ssid\n", "lot.csv, row 1, column 2: the quoted cell is not closed"},
    {"unit,language\nA1,XX\nA2,\"open\n", "lot.csv, row 2, column 2 (language): not one of en, es, ca (and 1 more)"},
    {"\xFF\xFEu\0n\0i\0t\0"s, "lot.csv is UTF-16 text: save it as CSV UTF-8"},
    {"\xFE\xFF\0u\0n\0i\0t"s, "lot.csv is UTF-16 text: save it as CSV UTF-8"},

    // one record is one row, whatever line ends its cells hold; blank lines count
    {"unit,wifi.ssid,language\r\nA1,\"two\r\nlines\",en\r\nA2,x,EN\r\n",
     "lot.csv, row 3, column 3 (language): not one of en, es, ca"},
    {"unit,language\n\n,\nA1,EN\n", "lot.csv, row 4, column 2 (language): not one of en, es, ca"},
};

// Compares whole messages, so a change of wording, position or fault count in the parser has to be
// made in the table too.
TEST(Lot, FaultsTellWhereAndWhat) {
  for (const FaultCase& c : faults) {
    // PrintToString shows line ends and control bytes as escapes, which keeps a text of several
    // rows readable in the trace.
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    const std::string fault = faultOf(c.Text);
    EXPECT_EQ(fault, c.Fault);
    // The comparison above would still pass if the expected message itself quoted the secret; this
    // check catches a table edited that way. Cases without a secret must be skipped, because an
    // empty text is found at position 0 of any message.
    if (!c.Secret.empty()) {
      EXPECT_EQ(fault.find(c.Secret), std::string::npos);
    }
  }
}

// Lots as they are saved by mistake, whose cells are secrets: no fault
// quotes one, wherever it lands.
TEST(Lot, NoFaultQuotesACell) {
  // Each of these is looked for in the fault of each lot below, whether or not that lot holds it,
  // so a new lot needs no pairing. SECRET1 on its own also catches a message that quotes just the
  // end of tok-SECRET1.
  const std::vector<std::string> secrets = {"tok-SECRET1", "tok-SECRET2", "SECRET1", "eyJhbGciOi.eyJzdWIiOi.Sfl",
                                            "s3cr3t;pw",   "net-Secret",  "K-SECRET"};
  // Without a header row the first secrets are read as column names. The faults table shows that
  // an unknown name such as wifi.pasword is quoted, so the parser has to tell a mistyped setting
  // from a foreign value, even one with dots in it like eyJhbGciOi.eyJzdWIiOi.Sfl.
  const std::string_view lots[] = {
      // no header row: a list of tokens, a token and an SSID a row
      "tok-SECRET1\ntok-SECRET2\n",
      "tok-SECRET1,net-Secret\ntok-SECRET2,net-Secret\n",
      "SECRET1\n",
      "eyJhbGciOi.eyJzdWIiOi.Sfl\n",
      "\"tok-SECRET1\",\"x\"\n",
      // separated by semicolons, with or without a header
      "unit;wifi.password\nK-1;s3cr3t;pw\n",
      "s3cr3t;pw\n",
      // a row with a cell too many: the secret lands in another column
      "unit,wifi.password,wifi.type\nK-1,s3cr3t,pw,wpa2\n",
      "unit,wifi.password,language\nK-1,tok-SECRET1,tok-SECRET2\n",
      "unit,wifi.password\nK-1,SECRET1,tok-SECRET2\n",
      "unit,,wifi.password\nK-1,tok-SECRET1,x\n",
      // a short row, a secret in the unit column, a duplicate
      "wifi.password,unit\nK-SECRET\n",
      "unit,wifi.password\n\"\nK-SECRET\",x\n",
      "unit,wifi.password\nK-SECRET,a\nK-SECRET,b\n",
      "unit,wifi.password\n=K-SECRET,a\n",
      "unit,wifi.password\nK-1,\"tok-SECRET1\n",
      "unit,wifi.password\nK-1,\"tok-SECRET1\"x\n",
  };
  for (std::string_view text : lots) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const std::string fault = faultOf(text);
    // A lot that parses gives the empty text, in which no secret can be found; without this line
    // such a case would pass while testing nothing.
    EXPECT_NE(fault, "");
    for (const std::string& secret : secrets) EXPECT_EQ(fault.find(secret), std::string::npos) << fault;
  }
  // Both cells are read as headers and neither names a setting: the first is told with the hint
  // about the header row, the second is the "1 more". Hint and count are separate parentheses, in
  // this order.
  EXPECT_EQ(faultOf("tok-SECRET1,net-Secret\n"),
            "lot.csv, row 1, column 1: column 1's header names no setting (is the header row missing?) (and 1 more)");
}

// A text that must parse, with what the lot then gives. RowNumbers has one entry for each row
// kept, its number in the file: with nothing left out, index 0 is row 2.
struct ReadCase {
  std::string_view Text;
  std::vector<std::string> Keys;
  std::vector<std::vector<std::string>> Cells;
  std::vector<size_t> RowNumbers;
};

// Row numbers count records, header included. In the case with empty rows, ",," is row 2, A1 row
// 3, the blank line row 4, ",,,," row 5 and A2 row 6, so the two units kept have the numbers 3 and
// 6. A line break inside quotes starts no new row: A3 after "one\r\ntwo" is row 4, though it
// stands on the fifth line. An empty text and a header alone are lots with no rows, not faults.
const ReadCase reads[] = {
    {"", {}, {}, {}},
    {"\xEF\xBB\xBF", {}, {}, {}},
    {"unit,wifi.ssid\n", {"unit", "wifi.ssid"}, {}, {}},
    {"unit,wifi.ssid", {"unit", "wifi.ssid"}, {}, {}},
    // a byte-order mark or none, CR LF or LF: the same lot
    {"unit,wifi.ssid\nA1,net\nA2,\"x,y\"\n", {"unit", "wifi.ssid"}, {{"A1", "net"}, {"A2", "x,y"}}, {2, 3}},
    {"\xEF\xBB\xBFunit,wifi.ssid\nA1,net\nA2,\"x,y\"\n", {"unit", "wifi.ssid"}, {{"A1", "net"}, {"A2", "x,y"}}, {2, 3}},
    {"unit,wifi.ssid\r\nA1,net\r\nA2,\"x,y\"\r\n", {"unit", "wifi.ssid"}, {{"A1", "net"}, {"A2", "x,y"}}, {2, 3}},
    {"\xEF\xBB\xBFunit,wifi.ssid\r\nA1,net\r\nA2,\"x,y\"",
     {"unit", "wifi.ssid"},
     {{"A1", "net"}, {"A2", "x,y"}},
     {2, 3}},
    // keys match as in config.toml: whatever the case, blanks around the dots
    {"UNIT,WiFi.SSID, language ,Authorization . OAuth_Password . Client_ID",
     {"unit", "wifi.ssid", "language", "authorization.oauth_password.client_id"},
     {},
     {}},
    // the simple lower-case mapping: the Kelvin sign gives k
    {"authorization.to\xE2\x84\xAA"
     "en.token",
     {"authorization.token.token"},
     {},
     {}},
    // quoted cells with commas, quotes and line ends; the rows after keep their numbers
    {"unit,wifi.password,wifi.ssid\r\n"
     "A1,\"pa,ss\",\"say \"\"hi\"\"\"\r\n"
     "A2,\"one\r\ntwo\",\"\"\r\n"
     "A3,x,y\r\n",
     {"unit", "wifi.password", "wifi.ssid"},
     {{"A1", "pa,ss", "say \"hi\""}, {"A2", "one\r\ntwo", ""}, {"A3", "x", "y"}},
     {2, 3, 4}},
    // rows whose cells are all empty are no units, but keep their numbers
    {"unit,wifi.ssid,language\n,,\nA1,x,es\n\n,,,,\nA2,,\n",
     {"unit", "wifi.ssid", "language"},
     {{"A1", "x", "es"}, {"A2", "", ""}},
     {3, 6}},
    // short rows; empty cells beyond the header and under an empty header
    {"unit,,wifi.ssid,language,\nA1\nA2,,x,,,,\nA3,,,en\n",
     {"unit", "wifi.ssid", "language"},
     {{"A1", "", ""}, {"A2", "x", ""}, {"A3", "", "en"}},
     {2, 3, 4}},
    // a lot without unit labels
    {"wifi.password\n\"p\"\"w\"\n", {"wifi.password"}, {{"p\"w"}}, {2}},
    // blanks are values
    {"wifi.ssid,wifi.password\n\" \", \n", {"wifi.ssid", "wifi.password"}, {{" ", " "}}, {2}},
    // control characters, as config.toml's escapes give them
    {"wifi.ssid\n\"a\tb\x01\"\n"sv, {"wifi.ssid"}, {{"a\tb\x01"}}, {2}},
};

TEST(Lot, ReadsColumnsRowsAndCells) {
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    auto lot = parseLot(c.Text, "lot.csv");
    // Leaves the whole test, later cases included, because the lines below read the lot and there
    // is none after a fault.
    ASSERT_TRUE(lot) << lot.error().message();
    EXPECT_EQ(lot->name(), "lot.csv");
    EXPECT_EQ(keys(*lot), c.Keys);
    EXPECT_EQ(cells(*lot), c.Cells);
    std::vector<size_t> numbers;
    for (size_t row = 0; row < lot->rowCount(); ++row) numbers.push_back(lot->rowNumber(row));
    EXPECT_EQ(numbers, c.RowNumbers);
  }
}

TEST(Lot, ColumnsKnowTheirSettings) {
  // The third header cell is empty and gives no column, so five cells in the file make four
  // columns. From there on, index and Number part ways: WIFI.SSID has index 2 but Number 4, its
  // place in the file.
  auto lot = parseLot(" Unit ,wifi.password,,WIFI.SSID,authorization.token.token\n", "lot.csv");
  ASSERT_TRUE(lot) << lot.error().message();
  const auto columns = lot->columns();
  ASSERT_EQ(columns.size(), 4u);
  // An index into columns(), counted from 0, while the same column's Number below is 1.
  EXPECT_EQ(lot->unitColumn(), 0u);

  EXPECT_TRUE(columns[0].isUnit());
  // Header keeps the blanks and the case as written; matching and Key work on the normalised form.
  EXPECT_EQ(columns[0].Header, " Unit ");
  EXPECT_EQ(columns[0].Number, 1u);
  EXPECT_FALSE(columns[0].Secret);

  EXPECT_EQ(columns[1].Number, 2u);
  // Compares addresses: setting() must refer to the entry in controllerType itself, not to a copy.
  // Index 3 is WiFi and index 1 within it Password, so a field added ahead of either moves these
  // numbers.
  EXPECT_EQ(&columns[1].setting(), &controllerType.Fields[3].Record->Fields[1]);
  EXPECT_TRUE(columns[1].Secret);

  EXPECT_EQ(columns[2].Header, "WIFI.SSID");
  EXPECT_EQ(columns[2].Number, 4u);
  ASSERT_EQ(columns[2].Path.size(), 2u);
  EXPECT_EQ(columns[2].Path[0]->Key, "wifi");
  EXPECT_EQ(columns[2].Path[1]->Key, "ssid");
  EXPECT_FALSE(columns[2].Secret);

  // The path runs from the root down to the setting: the authorization table, the optional token
  // table, and the token text inside it.
  ASSERT_EQ(columns[3].Path.size(), 3u);
  EXPECT_EQ(columns[3].Path[1]->Kind, FieldKind::OptionalRecord);
  EXPECT_TRUE(columns[3].Secret);
}

// The shared configuration that a row's cells are laid over. Language and both types differ from a
// default Controller's en, wpa2 and none, so a field that was reset can be told from one left
// alone. The OAuthPassword table is absent although the type is oauth_password; the cases on
// optional tables start from that.
Controller baseConfig() {
  Controller c;
  c.ServerURL = "https://devices.example.org/";
  c.Language.UnmarshalText("ca");
  c.WiFi.SSID = "Workshop";
  c.WiFi.Password = "shared-pw";
  c.WiFi.Type.UnmarshalText("wpa2_eap");
  c.Authorization.Type.UnmarshalText("oauth_password");
  return c;
}

// States the expected record as its differences from the base, so a case lists only the fields its
// row should change.
struct UnitCase {
  std::string_view Text;
  // The index among the rows kept, from 0, not the row number in the file: A2 in the second case
  // is index 1 and row 3.
  size_t Row;
  std::function<void(Controller&)> Change;  // of baseConfig(), to give the unit's record
};

// Empty cells and cells missing at the end of a short row both mean no change: "A1,,pw-1" sets
// only the password and leaves SSID and language as they were. Cells with a value replace the
// base's, inner line breaks and outer blanks included.
const UnitCase units[] = {
    // empty cells keep config.toml's values
    {"unit,wifi.ssid,wifi.password,language\nA1,,,\n", 0, [](Controller&) {}},
    {"unit,wifi.ssid,wifi.password,language\nA1,,,\nA2,net-2,,es\n", 1,
     [](Controller& c) {
       c.WiFi.SSID = "net-2";
       c.Language.UnmarshalText("es");
     }},
    {"unit,wifi.ssid,wifi.password,language\nA1,,pw-1\n", 0, [](Controller& c) { c.WiFi.Password = "pw-1"; }},
    {"Server_URL,Logo_Image,WiFi.Type,Authorization.Type\nhttps://x/,sotavi,wpa2,token\n", 0,
     [](Controller& c) {
       c.ServerURL = "https://x/";
       c.LogoImage.UnmarshalText("sotavi");
       c.WiFi.Type.UnmarshalText("wpa2");
       c.Authorization.Type.UnmarshalText("token");
     }},
    // a cell in an optional table makes the table present; an empty one does not
    {"unit,authorization.oauth_password.client_id,authorization.oauth_password.client_secret\nA1,kiosk-1,s3\n", 0,
     [](Controller& c) {
       // Creates the table with its texts empty; fields for which the row has no cell stay that
       // way.
       c.Authorization.OAuthPassword.emplace();
       c.Authorization.OAuthPassword->ClientID = "kiosk-1";
       c.Authorization.OAuthPassword->ClientSecret = "s3";
     }},
    {"unit,authorization.oauth_password.client_id,authorization.token.token\nA1,,tok\n", 0,
     [](Controller& c) { c.Authorization.Token = TokenConfig{"tok"}; }},
    {"unit,authorization.oauth_password.client_id\nA1,\n", 0, [](Controller&) {}},
    {"wifi.eap_password,wifi.identity\n\"multi\nline\",\" padded \"\n", 0,
     [](Controller& c) {
       c.WiFi.EapPassword = "multi\nline";
       c.WiFi.Identity = " padded ";
     }},
};

TEST(Lot, UnitConfigSetsTheRowsCells) {
  for (const UnitCase& c : units) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    auto lot = parseLot(c.Text, "lot.csv");
    ASSERT_TRUE(lot) << lot.error().message();
    // Built anew for each case, so one case's change can't reach the next. Whole records are
    // compared below, which also finds a field that unitConfig changed without a cell for it.
    Controller expected = baseConfig();
    c.Change(expected);
    EXPECT_EQ(unitConfig(baseConfig(), *lot, c.Row), expected);
  }
}

// Here the base already has the optional table. Setting one cell must write into it: creating it
// again would lose TokenURL, which the lot doesn't mention.
TEST(Lot, UnitConfigKeepsAPresentTable) {
  Controller base = baseConfig();
  base.Authorization.OAuthPassword.emplace();
  base.Authorization.OAuthPassword->TokenURL = "https://auth/";
  base.Authorization.OAuthPassword->Username = "shared";
  auto lot = parseLot("unit,authorization.oauth_password.username\nA1,own\n", "lot.csv");
  ASSERT_TRUE(lot) << lot.error().message();
  Controller expected = base;
  expected.Authorization.OAuthPassword->Username = "own";
  EXPECT_EQ(unitConfig(base, *lot, 0), expected);
}

// Looks units up as a label might be entered: blanks and line ends around it are ignored, but case
// and inner blanks count, so a1 is another unit than A1, and B2 doesn't find "B 2".
TEST(Lot, FindUnitByLabel) {
  std::string longest;  // 64 characters, 128 bytes: the bound counts characters
  for (int i = 0; i < 64; ++i) longest += "\xC3\xA9";
  auto lot = parseLot("wifi.ssid,unit\nx,A1\ny,B 2\nw,a1\nv,A10\nu," + longest + "\n", "lot.csv");
  ASSERT_TRUE(lot) << lot.error().message();
  // Rows are indexes in file order, and {} means not found. "A" finds nothing although A1 and A10
  // begin with it, and "x" is a value in the wifi.ssid column, not a label.
  const struct {
    std::string_view Label;
    std::optional<size_t> Row;
  } finds[] = {
      {"A1", 0},  {"A1\r\n", 0}, {" \tA1 ", 0}, {"a1", 2},     {"A10", 3},   {"B 2", 1},
      {"B2", {}}, {"A", {}},     {"", {}},      {" \r\n", {}}, {"A1 0", {}}, {"x", {}},
  };
  for (const auto& f : finds) {
    SCOPED_TRACE(testing::PrintToString(std::string(f.Label)));
    EXPECT_EQ(lot->findUnit(f.Label), f.Row);
  }
  EXPECT_EQ(lot->unitLabel(1), "B 2");
  EXPECT_EQ(lot->findUnit(longest), 4u);

  // A lot may lack the unit column. A1 then stands only under wifi.ssid and must not be found as a
  // unit, and the row's label is empty.
  auto unlabelled = parseLot("wifi.ssid\nA1\n", "lot.csv");
  ASSERT_TRUE(unlabelled);
  EXPECT_EQ(unlabelled->unitColumn(), std::nullopt);
  EXPECT_EQ(unlabelled->findUnit("A1"), std::nullopt);
  EXPECT_EQ(unlabelled->unitLabel(0), "");
}

TEST(Lot, FindUnitAmongMany) {
  std::string text = "unit,wifi.password\n";
  // Labels run downwards, so file order is not sorted order, and a search that gave a position in
  // some sorted list would be caught. SN-9999 is index 0 and SN-0 index 9999.
  for (int i = 9999; i >= 0; --i) text += "SN-" + std::to_string(i) + ",pw" + std::to_string(i) + "\n";
  auto lot = parseLot(text, "lot.csv");
  ASSERT_TRUE(lot) << lot.error().message();
  ASSERT_EQ(lot->rowCount(), 10000u);
  for (int i : {0, 1, 42, 5000, 9999}) {
    const auto row = lot->findUnit("SN-" + std::to_string(i));
    ASSERT_TRUE(row.has_value());
    // Ties the index to the row's own data: the password carries the same number as the label.
    EXPECT_EQ(lot->cell(*row, 1), "pw" + std::to_string(i));
    // The header is row 1, so SN-9999 is row 2 (10001 - 9999) and SN-0 is row 10001.
    EXPECT_EQ(lot->rowNumber(*row), static_cast<size_t>(10001 - i));
  }
  // Just past the labels present, and it begins with the whole of SN-1000, so a match on a prefix
  // would show.
  EXPECT_EQ(lot->findUnit("SN-10000"), std::nullopt);
}

TEST(Lot, LoadsAFileUnderItsName) {
  TempFolder folder;
  const std::string path = (folder / "lot.csv").string();
  // The stream is a temporary that is closed at the end of this statement, so the text is on disk
  // before loadLot reads it. Binary mode keeps CR LF as written on every platform.
  std::ofstream(path, std::ios::binary) << "unit,language\r\nA1,es\r\nA2,XX\r\n";
  const auto lot = loadLot(path);
  ASSERT_FALSE(lot);
  EXPECT_EQ(lot.error().message(), path + ", row 3, column 2 (language): not one of en, es, ca");

  // Opening the file again for output empties it first, so the faulty row A2 is gone.
  std::ofstream(path, std::ios::binary) << "unit,language\r\nA1,es\r\n";
  const auto good = loadLot(path);
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->name(), path);
  EXPECT_EQ(good->rowCount(), 1u);

  const auto missing = loadLot((folder / "none.csv").string());
  ASSERT_FALSE(missing);
  // Only the start is compared; the reason that follows the path is left open.
  EXPECT_TRUE(missing.error().message().starts_with("open " + (folder / "none.csv").string() + ": "))
      << missing.error().message();
}

}  // namespace
