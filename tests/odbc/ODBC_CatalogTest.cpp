// The catalog functions and SQLGetTypeInfo through their exports: the argument rules, the
// result layouts, the SQLite rows, hostile names and the catalog object's lifetime.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConnectFixture.h"
#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_SQLiteMetaData.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {
namespace {

// These tests run the driver's catalog calls against a SQLite file and compare the results, turned
// into rows of text, with expected values or with a second reading. The fixture keeps one
// statement on one connection handle; its helpers close the cursor once they have run SQL or read
// the rows, because a catalog call is refused while a cursor is open. The first tests check the
// text helpers without a connection, the next ones arguments, result layouts, row contents and
// unusual names. Later tests repeat SQLColumns after changes to the schema, the attached databases
// or the options, and compare the answer with one read on a new connection or under an unused row
// limit. The last ones run two statements of one connection on two threads and count wrong answers
// in atomics.
SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}
// A name argument: nullptr stands for NULL.
SQLCHAR* Arg(const char* S) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S)); }

using TRows = std::vector<std::vector<std::string>>;

// A test starts connected to c.db with default options and with an allocated statement; a test
// that needs other options reconnects through ConnectWith.
class CatalogTest : public ConnectFixture {
 protected:
  void SetUp() override {
    ConnectFixture::SetUp();
    ConnectWith("");
  }
  // The same connection handle is used again, so what the driver keeps with the handle lives
  // through the reconnect. Tables in the file stay, while temporary tables and attached databases
  // go. The statement is new, so attributes set on the old one are lost.
  void ConnectWith(const std::string& Options) {
    if (Stmt) FreeHandle(SQL_HANDLE_STMT, Stmt);
    // The result is ignored because the first call, from SetUp, comes before there is a connection
    // to close.
    DisconnectExport(Dbc);
    ASSERT_EQ(DriverConnect(Open("c.db") + Options), SQL_SUCCESS) << DbcDiag();
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS) << DbcDiag();
  }
  void Exec(const std::string& SQL) const {
    // An open cursor would block the execution, and one left open afterwards would make the next
    // catalog call fail with 24000, hence a close on both sides. Closing when nothing is open is
    // not treated as a failure.
    CloseCursorExport(Stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirectExport(Stmt, Text(SQL), SQL_NTS))) << SQL << StmtDiag();
    CloseCursorExport(Stmt);
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  // The diagnostic text begins with the five-character SQLSTATE.
  std::string State() const { return StmtDiag().substr(0, 5); }
  // For integer attributes the pointer argument carries the number itself.
  void SetAttr(SQLINTEGER Attribute, SQLULEN Value) const {
    ASSERT_EQ(SetStmtAttrExport(Stmt, Attribute, reinterpret_cast<SQLPOINTER>(Value)), SQL_SUCCESS);
  }
  // The open result as text, "NULL" for Null; closes the cursor.
  TRows Rows() const { return RowsOf(Stmt); }
  // Static and given its statement, so that it also serves second statements, other connections
  // and worker threads. Reading ends at the first fetch that returns anything but SQL_SUCCESS.
  static TRows RowsOf(SQLHSTMT S) {
    TRows Result;
    SQLSMALLINT Count = 0;
    NumResultColsExport(S, &Count);
    while (FetchExport(S) == SQL_SUCCESS) {
      std::vector<std::string>& Row = Result.emplace_back();
      for (SQLUSMALLINT C = 1; C <= Count; ++C) {
        // The buffer holds the longest text the tests read in one call: the default in
        // LongAndMultiByteTextsWhole takes 2 + 16500 * 4 = 66002 bytes.
        std::string Value(70000, '\0');
        SQLLEN Length = 0;
        GetDataExport(S, C, SQL_C_CHAR, Value.data(), static_cast<SQLLEN>(Value.size()), &Length);
        // Null is told by the indicator and not by the buffer, so an empty text stays "" and
        // differs from "NULL". Other values are cut to the reported byte length.
        Row.push_back(Length == SQL_NULL_DATA ? "NULL" : Value.substr(0, Length));
      }
    }
    CloseCursorExport(S);
    return Result;
  }
  // Work on a statement of a second connection to the same file, opened for it alone.
  void OnOtherConnection(const std::function<void(SQLHSTMT)>& Work,
                         const std::string& Options = "") const {
    // The connection shares the environment but nothing else with the fixture's, so it sees the
    // file's tables and not the first connection's temporary tables or attached databases.
    SQLHDBC Other = NewConnection(Env);
    ASSERT_NE(Other, nullptr);
    ASSERT_EQ(
        DriverConnectExport(Other, Text(Open("c.db") + Options), SQL_NTS, nullptr, 0, nullptr),
        SQL_SUCCESS);
    SQLHSTMT S = nullptr;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Other, &S), SQL_SUCCESS);
    // Work runs to its end before the handles go. A failed ASSERT inside it returns only from
    // Work, so the statement, the connection and its handle are still released, in that order.
    Work(S);
    FreeHandle(SQL_HANDLE_STMT, S);
    DisconnectExport(Other);
    FreeHandle(SQL_HANDLE_DBC, Other);
  }
  // SQLColumns(NULL, NULL, "%", "%") as a connection opened afresh with Options answers it.
  TRows FreshColumns(const std::string& Options = "") const {
    // A connection that has answered nothing yet cannot repeat an earlier answer, which makes this
    // the reference for the repeated calls. The result stays empty if the call fails.
    TRows Result;
    OnOtherConnection(
        [&](SQLHSTMT S) {
          ASSERT_EQ(ColumnsExport(S, nullptr, 0, nullptr, 0, Arg("%"), SQL_NTS, Arg("%"), SQL_NTS),
                    SQL_SUCCESS);
          Result = RowsOf(S);
        },
        Options);
    return Result;
  }
  // Column N of every row.
  std::vector<std::string> Column(const TRows& R, size_t N) const {
    // N counts from 0, while ODBC column numbers start at 1: index 3 of an SQLColumns row is its
    // fourth column, COLUMN_NAME. A row that is too short throws through at().
    std::vector<std::string> Values;
    for (const auto& Row : R) Values.push_back(Row.at(N));
    return Values;
  }
  // "NAME:type" of each result column.
  std::string Layout() const {
    // Only the description is read; the cursor is neither moved nor closed, so the caller can
    // still read the rows.
    SQLSMALLINT Count = 0;
    NumResultColsExport(Stmt, &Count);
    std::string L;
    for (SQLUSMALLINT C = 1; C <= Count; ++C) {
      SQLCHAR Name[64] = {};
      SQLSMALLINT NameLength = 0, Type = 0, Digits = 0, Nullable = 0;
      SQLULEN Size = 0;
      DescribeColExport(Stmt, C, Name, sizeof Name, &NameLength, &Type, &Size, &Digits, &Nullable);
      if (!L.empty()) L += ' ';
      L += reinterpret_cast<char*>(Name) + std::string(":") + std::to_string(Type);
    }
    return L;
  }
  // The parameters come in order of use, table first and catalog last, unlike the ODBC call.
  // SQL_NTS is passed for a null name too, where there is no text to measure; the schema stays
  // NULL.
  SQLRETURN Columns(const char* Table, const char* Column = nullptr,
                    const char* Catalog = nullptr) const {
    return ColumnsExport(Stmt, Arg(Catalog), SQL_NTS, nullptr, 0, Arg(Table), SQL_NTS, Arg(Column),
                         SQL_NTS);
  }
  SQLRETURN Tables(const char* Catalog, const char* Schema, const char* Table,
                   const char* Types = nullptr) const {
    return TablesExport(Stmt, Arg(Catalog), SQL_NTS, Arg(Schema), SQL_NTS, Arg(Table), SQL_NTS,
                        Arg(Types), SQL_NTS);
  }
  // Many expected values rest on these objects: t has five columns, one unique and one two-column
  // index, p a composite key that c refers to, and v is a view. The child columns x and y differ
  // in name from a and b, so mixed-up sides of a key would show.
  void Sample() const {
    Exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL DEFAULT 'x', "
        "amount DECIMAL(10,2), at TIMESTAMP, data BLOB)");
    Exec("CREATE UNIQUE INDEX t_name ON t(name)");
    Exec("CREATE INDEX t_at ON t(at DESC, amount)");
    Exec("CREATE TABLE p(a INTEGER, b TEXT, PRIMARY KEY(a, b))");
    Exec(
        "CREATE TABLE c(x INTEGER, y TEXT, FOREIGN KEY(x, y) REFERENCES p(a, b) "
        "ON DELETE CASCADE ON UPDATE SET NULL)");
    Exec("CREATE VIEW v AS SELECT id FROM t");
  }

  SQLHSTMT Stmt = nullptr;
};

// A catalog call of each function on the statement, with names that exist.
const std::vector<std::pair<const char*, std::function<SQLRETURN(SQLHSTMT)>>>& EveryFunction() {
  // The order of the entries is the order of the expected layouts in ResultLayouts, which walks
  // both by position. The statement is a parameter, so the same calls can be made on a freed
  // handle.
  static const std::vector<std::pair<const char*, std::function<SQLRETURN(SQLHSTMT)>>> Calls = {
      {"SQLTables",
       [](SQLHSTMT S) {
         return TablesExport(S, nullptr, 0, nullptr, 0, Arg("%"), SQL_NTS, nullptr, 0);
       }},
      {"SQLColumns",
       [](SQLHSTMT S) {
         return ColumnsExport(S, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS, nullptr, 0);
       }},
      {"SQLPrimaryKeys",
       [](SQLHSTMT S) { return PrimaryKeysExport(S, nullptr, 0, nullptr, 0, Arg("p"), SQL_NTS); }},
      {"SQLForeignKeys",
       [](SQLHSTMT S) {
         // Only the referenced table is named, so the call asks for the keys that point at p.
         return ForeignKeysExport(S, nullptr, 0, nullptr, 0, Arg("p"), SQL_NTS, nullptr, 0, nullptr,
                                  0, nullptr, 0);
       }},
      {"SQLStatistics",
       [](SQLHSTMT S) {
         return StatisticsExport(S, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS, SQL_INDEX_ALL,
                                 SQL_QUICK);
       }},
      {"SQLSpecialColumns",
       [](SQLHSTMT S) {
         return SpecialColumnsExport(S, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS,
                                     SQL_SCOPE_SESSION, SQL_NULLABLE);
       }},
      {"SQLTablePrivileges",
       [](SQLHSTMT S) {
         return TablePrivilegesExport(S, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS);
       }},
      {"SQLColumnPrivileges",
       [](SQLHSTMT S) {
         return ColumnPrivilegesExport(S, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS, nullptr, 0);
       }},
      {"SQLProcedures",
       [](SQLHSTMT S) { return ProceduresExport(S, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLProcedureColumns",
       [](SQLHSTMT S) {
         return ProcedureColumnsExport(S, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLGetTypeInfo", [](SQLHSTMT S) { return GetTypeInfoExport(S, SQL_ALL_TYPES); }},
  };
  return Calls;
}

// These are plain text functions, so the test needs no fixture and no database.
TEST(CatalogTexts, PatternsListsAndConditions) {
  struct TWild {
    const char* Text;
    bool Wild;
  };
  // A backslash takes the special meaning from an underscore, so "t\_1" has no wildcard. It does
  // not do so for a percent sign: "t\%" still counts as having one.
  for (const TWild& C : std::vector<TWild>{{"", false},
                                           {"t_1", true},
                                           {"t\\_1", false},
                                           {"_t", true},
                                           {"t\\%", true},
                                           {"abc", false},
                                           {"a%", true}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(HasWildcards(C.Text), C.Wild);
  }
  std::string Out;
  // Items are split at commas, trimmed of outer spaces, stripped of quotes they already have and
  // quoted anew. An empty item between two commas is kept as ''.
  const std::pair<const char*, const char*> Lists[] = {{"", ""},
                                                       {"A,,B", "'A','','B'"},
                                                       {"TABLE, VIEW", "'TABLE','VIEW'"},
                                                       {"'TABLE','VIEW'", "'TABLE','VIEW'"},
                                                       {"  'TABLE',  'VIEW' ", "'TABLE','VIEW'"}};
  for (const auto& [In, Expected] : Lists) {
    // The output string is used again for each case, so this also shows that the function replaces
    // its content and does not append.
    ToQuotedList(Out, In);
    EXPECT_EQ(Out, Expected) << In;
  }
  std::string Where;
  // With the last flag set the name is an identifier: both sides are put in upper case and
  // compared with =, so the % is an ordinary character although the flag before it allows
  // patterns. The quote inside the value is doubled.
  AddCondition(Where, "name", "o'x%", true, true, " ESCAPE '\\'");
  EXPECT_EQ(Where, "UPPER(name) = 'O''X%'");
  // A second condition is joined with AND. Here the value is a pattern, so LIKE and the escape
  // clause are used, and the spaces around a_b are dropped.
  AddCondition(Where, "t", " a_b ", true, false, " ESCAPE '\\'");
  EXPECT_EQ(Where, "UPPER(name) = 'O''X%' AND t LIKE 'a_b' ESCAPE '\\'");
  // On an empty string no leading AND is written; with both flags off the comparison is a plain =.
  Where.clear();
  AddCondition(Where, "t", "x", false, false, "");
  EXPECT_EQ(Where, "t = 'x'");
  EXPECT_EQ(SplitTableTypes("'TABLE', 'VIEW'"), (std::vector<std::string>{"TABLE", "VIEW"}));
  // No list at all means any type, expressed as the pattern "%", whereas an empty item inside a
  // list stays an empty item.
  EXPECT_EQ(SplitTableTypes(""), (std::vector<std::string>{"%"}));
  EXPECT_EQ(SplitTableTypes("A,,B"), (std::vector<std::string>{"A", "", "B"}));
}

TEST(CatalogTexts, ForeignKeyDeferrability) {
  // One value is expected per REFERENCES clause, in the order of the text. NOT DEFERRABLE wins
  // over a following INITIALLY DEFERRED, and DEFERRABLE alone means initially immediate. Words
  // inside quoted names, brackets, string literals and comments must not count, so the fourth
  // statement yields nothing.
  const std::pair<const char*, std::vector<int16_t>> Cases[] = {
      {"CREATE TABLE c(x REFERENCES p)", {SQL_NOT_DEFERRABLE}},
      {"CREATE TABLE c(x REFERENCES p(a) DEFERRABLE INITIALLY DEFERRED, y REFERENCES q "
       "NOT DEFERRABLE INITIALLY DEFERRED, z REFERENCES r DEFERRABLE)",
       {SQL_INITIALLY_DEFERRED, SQL_NOT_DEFERRABLE, SQL_INITIALLY_IMMEDIATE}},
      {"CREATE TABLE c(a, b, FOREIGN KEY(a, b) REFERENCES \"p references\"(a, b) ON DELETE "
       "CASCADE DEFERRABLE INITIALLY IMMEDIATE, CHECK (a <> 'deferrable'))",
       {SQL_INITIALLY_IMMEDIATE}},
      {"CREATE TABLE c(a /* REFERENCES x */ -- REFERENCES y\n, [REFERENCES] TEXT)", {}},
      {"", {}},
  };
  for (const auto& [SQL, Expected] : Cases)
    EXPECT_EQ(ForeignKeyDeferrability(SQL), Expected) << SQL;
}

// Covers what is refused, with which SQLSTATE, and how a catalog, schema or table argument is read
// before it becomes a condition.
TEST_F(CatalogTest, ArgumentRules) {
  Sample();
  // A cursor is open: every catalog function refuses with 24000, but a NULL required table is
  // HY009 before the state is looked at.
  for (const auto& [Name, Call] : EveryFunction()) {
    SCOPED_TRACE(Name);
    // The SELECT leaves a cursor open on the statement, which is the state in which the catalog
    // call has to be refused.
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirectExport(Stmt, Text("SELECT 1"), SQL_NTS)));
    EXPECT_EQ(Call(Stmt), SQL_ERROR);
    EXPECT_EQ(State(), "24000");
    // The refused call left the SELECT's cursor open; it has to go before the next pass can
    // execute again.
    CloseCursorExport(Stmt);
  }
  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirectExport(Stmt, Text("SELECT 1"), SQL_NTS)));
  // The cursor is open and the required name is missing at the same time, so the state tells which
  // check comes first.
  EXPECT_EQ(PrimaryKeysExport(Stmt, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  CloseCursorExport(Stmt);

  struct TCase {
    const char* What;
    std::function<SQLRETURN()> Call;
    const char* State;  // "" for success
  };
  // The default options apply: an empty schema is taken as none and succeeds, while a named one is
  // refused, even "main", which is a catalog here. A length of -7 is neither a byte count nor
  // SQL_NTS, and 5 is neither of the two index choices.
  const std::vector<TCase> Cases = {
      {"identifier type 3",
       [&] {
         return SpecialColumnsExport(Stmt, 3, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS,
                                     SQL_SCOPE_SESSION, SQL_NULLABLE);
       },
       "HY097"},
      {"schema main",
       [&] {
         return ColumnsExport(Stmt, nullptr, 0, Arg("main"), SQL_NTS, Arg("t"), SQL_NTS, nullptr,
                              0);
       },
       "HYC00"},
      {"empty schema",
       [&] {
         return ColumnsExport(Stmt, nullptr, 0, Arg(""), SQL_NTS, Arg("t"), SQL_NTS, nullptr, 0);
       },
       ""},
      {"length -7",
       [&] { return ColumnsExport(Stmt, nullptr, 0, nullptr, 0, Arg("t"), -7, nullptr, 0); },
       "HY090"},
      {"statistics unique 5",
       [&] { return StatisticsExport(Stmt, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS, 5, 0); },
       "HY100"},
      {"catalog main", [&] { return Columns("t", nullptr, "main"); }, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const SQLRETURN Rc = C.Call();
    if (*C.State) {
      EXPECT_EQ(Rc, SQL_ERROR);
      EXPECT_EQ(State(), C.State);
    } else {
      EXPECT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
      // A successful call leaves its result open, and the next case would then fail with 24000 in
      // place of its own state.
      CloseCursorExport(Stmt);
    }
  }

  // A NULL catalog is the current one: the attached database's table of the same name stays
  // out; "%" for every catalog would not.
  Exec("ATTACH DATABASE '" + File("other.db") + "' AS other");
  // Both databases now have a table t, and their column names tell which one answered.
  Exec("CREATE TABLE other.t(z INTEGER)");
  ASSERT_EQ(Columns("t"), SQL_SUCCESS);
  EXPECT_EQ(Column(Rows(), 3), (std::vector<std::string>{"id", "name", "amount", "at", "data"}));
  ASSERT_EQ(Columns("t", nullptr, "other"), SQL_SUCCESS);
  EXPECT_EQ(Column(Rows(), 3), (std::vector<std::string>{"z"}));

  // The dialect's brackets come off a table name; double quotes stay part of it.
  Exec("CREATE TABLE [my t](k INTEGER)");
  // The name [my t] is looked up as my t and finds the one column. With double quotes the quotes
  // belong to the name, no such table exists, and the answer is an open result without rows.
  ASSERT_EQ(Columns("[my t]"), SQL_SUCCESS);
  EXPECT_EQ(Rows().size(), 1u);
  ASSERT_EQ(Columns("\"my t\""), SQL_SUCCESS);
  EXPECT_EQ(Rows().size(), 0u);

  // A freed statement handle.
  SQLHSTMT Freed = nullptr;
  // The handle has been valid once and is then freed, so the exports must recognise that it no
  // longer names a statement and must not use it.
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Freed), SQL_SUCCESS);
  ASSERT_EQ(FreeHandle(SQL_HANDLE_STMT, Freed), SQL_SUCCESS);
  for (const auto& [Name, Call] : EveryFunction())
    EXPECT_EQ(Call(Freed), SQL_INVALID_HANDLE) << Name;
}

TEST_F(CatalogTest, MetadataOptions) {
  // With this option off an empty schema is no longer read as a missing one. It counts as a schema
  // name, and such names are not supported, so the call that succeeds in ArgumentRules fails here.
  ConnectWith(";EmptyStringsAsNullInMetadata=False");
  Sample();
  EXPECT_EQ(ColumnsExport(Stmt, nullptr, 0, Arg(""), SQL_NTS, Arg("t"), SQL_NTS, nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  // The placeholder name answers an empty result with the full layout.
  ASSERT_EQ(Columns("default"), SQL_SUCCESS) << StmtDiag();
  SQLSMALLINT Count = 0;
  NumResultColsExport(Stmt, &Count);
  // The result has the full 18 columns of SQLColumns although no table is looked up, so a client
  // that reads only the description is served.
  EXPECT_EQ(Count, 18);
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
  CloseCursorExport(Stmt);

  // The tables made above are in the file and remain; the option set before is gone, since the new
  // connection string holds only this one.
  ConnectWith(";AllowNullStringsInMetadata=False");
  // This must follow ConnectWith, which allocates a new statement with default attributes.
  SetAttr(SQL_ATTR_METADATA_ID, SQL_TRUE);
  EXPECT_EQ(Columns(nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  // With identifiers a NULL catalog is refused too; names have no wildcards and fold ASCII
  // letters.
  EXPECT_EQ(Columns("t", nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  // Catalog and schema are passed as real strings, the schema as an empty one, because a null
  // argument would be refused in this mode.
  auto Identifiers = [&](const char* Table, const char* Column) {
    return ColumnsExport(Stmt, Arg("main"), SQL_NTS, Arg(""), SQL_NTS, Arg(Table), SQL_NTS,
                         Arg(Column), SQL_NTS);
  };
  ASSERT_EQ(Identifiers("T", "NAME"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Column(Rows(), 3), (std::vector<std::string>{"name"}));
  // As an identifier "%" is the name of a table, and there is none of that name, so no row comes
  // back.
  ASSERT_EQ(Identifiers("%", ""), SQL_SUCCESS);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(CatalogTest, Tables) {
  Sample();
  Exec("ATTACH DATABASE '" + File("other.db") + "' AS other");
  Exec("CREATE TABLE other.o(z INTEGER)");
  std::vector<std::string> Databases;
  ASSERT_EQ(ExecDirectExport(Stmt, Text("PRAGMA database_list"), SQL_NTS), SQL_SUCCESS);
  Databases = Column(Rows(), 1);
  ASSERT_GE(Databases.size(), 2u);
  // The catalog "%" with an empty schema and table asks for the list of catalogs. Only TABLE_CAT
  // is filled, the other columns being null.
  ASSERT_EQ(Tables("%", "", ""), SQL_SUCCESS);
  TRows R = Rows();
  EXPECT_EQ(Column(R, 0), Databases);
  EXPECT_EQ(Column(R, 3), std::vector<std::string>(Databases.size(), "NULL"));

  // Asking for the schemas gives no rows, since there are none, but still the five-column layout
  // of SQLTables.
  ASSERT_EQ(Tables("", "%", ""), SQL_SUCCESS);
  SQLSMALLINT Count = 0;
  NumResultColsExport(Stmt, &Count);
  EXPECT_EQ(Count, 5);
  EXPECT_TRUE(Rows().empty());

  // The type list "%" with the other names empty asks for the table types, which come back in the
  // fourth column alone.
  ASSERT_EQ(Tables("", "", "", "%"), SQL_SUCCESS);
  EXPECT_EQ(Rows(), (TRows{{"NULL", "NULL", "NULL", "TABLE", "NULL"},
                           {"NULL", "NULL", "NULL", "VIEW", "NULL"}}));

  struct TCase {
    const char* Catalog;
    const char* Schema;
    const char* Table;
    const char* Types;
    std::vector<std::string> Names;  // "catalog.name type"
  };
  // Tables sort before views whatever their database, so other.o comes ahead of main.v. Unlike in
  // SQLColumns, a NULL catalog covers the attached database too. An empty table name counts as no
  // restriction, and "T" finds t because the comparison ignores case.
  const std::vector<TCase> Cases = {
      {"%",
       nullptr,
       "",
       nullptr,
       {"main.c TABLE", "main.p TABLE", "main.t TABLE", "other.o TABLE", "main.v VIEW"}},
      {nullptr,
       nullptr,
       "%",
       "'TABLE', 'VIEW'",
       {"main.c TABLE", "main.p TABLE", "main.t TABLE", "other.o TABLE", "main.v VIEW"}},
      {nullptr, nullptr, "%", "VIEW", {"main.v VIEW"}},
      {"other", nullptr, nullptr, nullptr, {"other.o TABLE"}},
      {nullptr, nullptr, "T", "TABLE", {"main.t TABLE"}},
      {nullptr, nullptr, "%", "SYSTEM TABLE", {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Table ? C.Table : "(null)") + " " + (C.Types ? C.Types : ""));
    ASSERT_EQ(Tables(C.Catalog, C.Schema, C.Table, C.Types), SQL_SUCCESS) << StmtDiag();
    std::vector<std::string> Names;
    for (const auto& Row : Rows()) {
      // SQLite has no schemas below a database and no remarks, so both columns are null in each
      // row.
      EXPECT_EQ(Row[1], "NULL");
      EXPECT_EQ(Row[4], "NULL");
      Names.push_back(Row[0] + "." + Row[2] + " " + Row[3]);
    }
    EXPECT_EQ(Names, C.Names);
  }
}

TEST_F(CatalogTest, ResultLayouts) {
  Sample();
  // One string per entry of EveryFunction, in the same order. The number after each name is the
  // ODBC type code: 12 is SQL_VARCHAR, 5 SQL_SMALLINT, 4 SQL_INTEGER and 1 SQL_CHAR.
  const char* const Expected[] = {
      "TABLE_CAT:12 TABLE_SCHEM:12 TABLE_NAME:12 TABLE_TYPE:12 REMARKS:12",
      "TABLE_CAT:12 TABLE_SCHEM:12 TABLE_NAME:12 COLUMN_NAME:12 DATA_TYPE:5 TYPE_NAME:12 "
      "COLUMN_SIZE:4 BUFFER_LENGTH:4 DECIMAL_DIGITS:5 NUM_PREC_RADIX:5 NULLABLE:5 REMARKS:12 "
      "COLUMN_DEF:12 SQL_DATA_TYPE:5 SQL_DATETIME_SUB:5 CHAR_OCTET_LENGTH:4 ORDINAL_POSITION:4 "
      "IS_NULLABLE:12",
      "TABLE_CAT:12 TABLE_SCHEM:12 TABLE_NAME:12 COLUMN_NAME:12 KEY_SEQ:5 PK_NAME:12",
      "PKTABLE_CAT:12 PKTABLE_SCHEM:12 PKTABLE_NAME:12 PKCOLUMN_NAME:12 FKTABLE_CAT:12 "
      "FKTABLE_SCHEM:12 FKTABLE_NAME:12 FKCOLUMN_NAME:12 KEY_SEQ:5 UPDATE_RULE:5 DELETE_RULE:5 "
      "FK_NAME:12 PK_NAME:12 DEFERRABILITY:5",
      "TABLE_CAT:12 TABLE_SCHEM:12 TABLE_NAME:12 NON_UNIQUE:5 INDEX_QUALIFIER:12 INDEX_NAME:12 "
      "TYPE:5 ORDINAL_POSITION:5 COLUMN_NAME:12 ASC_OR_DESC:1 CARDINALITY:4 PAGES:4 "
      "FILTER_CONDITION:12",
      "SCOPE:5 COLUMN_NAME:12 DATA_TYPE:5 TYPE_NAME:12 COLUMN_SIZE:4 BUFFER_LENGTH:4 "
      "DECIMAL_DIGITS:5 PSEUDO_COLUMN:5",
      "TABLE_CAT:12 TABLE_SCHEM:12 TABLE_NAME:12 GRANTOR:12 GRANTEE:12 PRIVILEGE:12 "
      "IS_GRANTABLE:12",
      "TABLE_CAT:12 TABLE_SCHEM:12 TABLE_NAME:12 COLUMN_NAME:12 GRANTOR:12 GRANTEE:12 "
      "PRIVILEGE:12 IS_GRANTABLE:12",
      "PROCEDURE_CAT:12 PROCEDURE_SCHEM:12 PROCEDURE_NAME:12 NUM_INPUT_PARAMS:4 "
      "NUM_OUTPUT_PARAMS:4 NUM_RESULT_SETS:4 REMARKS:12 PROCEDURE_TYPE:5",
      "PROCEDURE_CAT:12 PROCEDURE_SCHEM:12 PROCEDURE_NAME:12 COLUMN_NAME:12 COLUMN_TYPE:5 "
      "DATA_TYPE:5 TYPE_NAME:12 COLUMN_SIZE:4 BUFFER_LENGTH:4 DECIMAL_DIGITS:5 NUM_PREC_RADIX:5 "
      "NULLABLE:5 REMARKS:12 COLUMN_DEF:12 SQL_DATA_TYPE:5 SQL_DATETIME_SUB:5 "
      "CHAR_OCTET_LENGTH:4 ORDINAL_POSITION:4 IS_NULLABLE:12",
      "TYPE_NAME:12 DATA_TYPE:5 COLUMN_SIZE:4 LITERAL_PREFIX:12 LITERAL_SUFFIX:12 "
      "CREATE_PARAMS:12 NULLABLE:5 CASE_SENSITIVE:5 SEARCHABLE:5 UNSIGNED_ATTRIBUTE:5 "
      "FIXED_PREC_SCALE:5 AUTO_UNIQUE_VALUE:5 LOCAL_TYPE_NAME:12 MINIMUM_SCALE:5 "
      "MAXIMUM_SCALE:5 SQL_DATA_TYPE:5 SQL_DATETIME_SUB:5 NUM_PREC_RADIX:4 "
      "INTERVAL_PRECISION:5",
  };
  size_t I = 0;
  for (const auto& [Name, Call] : EveryFunction()) {
    SCOPED_TRACE(Name);
    ASSERT_EQ(Call(Stmt), SQL_SUCCESS) << StmtDiag();
    // The position advances once per function, so a function added to EveryFunction needs its
    // layout at the same place in Expected.
    EXPECT_EQ(Layout(), Expected[I++]);
    // Text columns report their nominal lengths however short the texts: through the
    // implementation row descriptor as through SQLDescribeCol.
    SQLHDESC Ird = nullptr;
    // The descriptor belongs to the statement and describes the result now open, so it is read
    // before the rows are consumed and the cursor closed.
    ASSERT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_IMP_ROW_DESC, &Ird), SQL_SUCCESS);
    SQLSMALLINT Count = 0;
    NumResultColsExport(Stmt, &Count);
    for (SQLUSMALLINT C = 1; C <= Count; ++C) {
      SQLSMALLINT Type = 0, Digits = 0, Nullable = 0, NameLength = 0;
      SQLULEN Size = 0;
      DescribeColExport(Stmt, C, nullptr, 0, &NameLength, &Type, &Size, &Digits, &Nullable);
      if (Type != SQL_VARCHAR && Type != SQL_CHAR) continue;
      // A nominal length is a property of the column and not of its data: 128 for names, 3 for
      // yes-or-no texts, 1 for the CHAR column. An answer with short or no texts must report the
      // same.
      EXPECT_TRUE(Size == 128 || Size == 3 || (Size == 1 && Type == SQL_CHAR)) << C << " " << Size;
      // For these narrow character columns the length, the byte length without terminator and the
      // display width are the same number.
      for (SQLSMALLINT Field : {SQL_DESC_LENGTH, SQL_DESC_OCTET_LENGTH, SQL_DESC_DISPLAY_SIZE}) {
        SQLLEN Value = 0;
        EXPECT_EQ(GetDescField(Ird, static_cast<SQLSMALLINT>(C), Field, &Value, 0, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(static_cast<SQLULEN>(Value), Size) << C << " " << Field;
      }
    }
    // Each result is an open cursor that reads to its end.
    Rows();
  }
  // ASC_OR_DESC is CHAR(1).
  ASSERT_EQ(
      StatisticsExport(Stmt, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
      SQL_SUCCESS);
  SQLSMALLINT Type = 0, Digits = 0, Nullable = 0, NameLength = 0;
  SQLULEN Size = 0;
  // Column 10 of the statistics is the only CHAR in the layouts above; the type and the size are
  // checked together.
  DescribeColExport(Stmt, 10, nullptr, 0, &NameLength, &Type, &Size, &Digits, &Nullable);
  EXPECT_EQ(Type, SQL_CHAR);
  EXPECT_EQ(Size, 1u);
  CloseCursorExport(Stmt);
  // Text columns report their nominal length, however short the answer's texts are.
  ASSERT_EQ(Columns("t"), SQL_SUCCESS);
  // Each pair is a column number from 1 and its size. Column 13 is COLUMN_DEF and column 18
  // IS_NULLABLE, whose longest text is three letters.
  for (const auto& [Column, Expected] :
       {std::pair{1, 128}, {3, 128}, {4, 128}, {13, 128}, {18, 3}}) {
    SCOPED_TRACE(Column);
    DescribeColExport(Stmt, static_cast<SQLUSMALLINT>(Column), nullptr, 0, &NameLength, &Type,
                      &Size, &Digits, &Nullable);
    EXPECT_EQ(Size, static_cast<SQLULEN>(Expected));
    for (SQLUSMALLINT Field : {SQL_DESC_OCTET_LENGTH, SQL_DESC_DISPLAY_SIZE, SQL_DESC_LENGTH}) {
      SQLLEN Value = 0;
      // A numeric field comes back through the last argument, so the character buffer and its
      // length can be null.
      ColAttributeExport(Stmt, static_cast<SQLUSMALLINT>(Column), Field, nullptr, 0, nullptr,
                         &Value);
      EXPECT_EQ(Value, Expected) << Field;
    }
  }
  CloseCursorExport(Stmt);

  // No match: an open result, no rows; SQLProcedures has no rows at all.
  for (auto Call : {std::function<SQLRETURN()>([&] { return Columns("nosuch"); }),
                    std::function<SQLRETURN()>([&] {
                      return ProceduresExport(Stmt, nullptr, 0, nullptr, 0, nullptr, 0);
                    })}) {
    // Finding nothing is not an error: the call succeeds, the cursor is open and the first fetch
    // reports the end.
    ASSERT_EQ(Call(), SQL_SUCCESS);
    EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
    CloseCursorExport(Stmt);
  }
  // MAX_ROWS caps what is kept.
  SetAttr(SQL_ATTR_MAX_ROWS, 3);
  ASSERT_EQ(Columns("t"), SQL_SUCCESS);
  EXPECT_EQ(Rows().size(), 3u);
  ASSERT_EQ(GetTypeInfoExport(Stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(CatalogTest, TypeInformation) {
  ASSERT_EQ(GetTypeInfoExport(Stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  const TRows All = Rows();
  ASSERT_GT(All.size(), 10u);
  std::vector<int> DataTypes;
  for (const auto& Row : All) {
    SCOPED_TRACE(Row[0]);
    EXPECT_NE(Row[0], "UNKNOWN");
    EXPECT_EQ(Row[12], Row[0]);  // LOCAL_TYPE_NAME
    // The codes are compared as numbers, because several are negative and as text would sort
    // differently.
    DataTypes.push_back(std::stoi(Row[1]));
  }
  EXPECT_TRUE(std::is_sorted(DataTypes.begin(), DataTypes.end()));
  SetAttr(SQL_ATTR_MAX_ROWS, 2);
  ASSERT_EQ(GetTypeInfoExport(Stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  // The limited answer must be the first two rows of the full one, so the limit applies after
  // sorting.
  EXPECT_EQ(Rows(), TRows(All.begin(), All.begin() + 2));
  // Zero means no limit; without this the next calls would still be cut to two rows.
  SetAttr(SQL_ATTR_MAX_ROWS, 0);

  ASSERT_EQ(GetTypeInfoExport(Stmt, SQL_TYPE_DATE), SQL_SUCCESS);
  TRows Dates = Rows();
  ASSERT_EQ(Dates.size(), 1u);
  // A date is listed under its own code, while SQL_DATA_TYPE gives the general datetime code 9 and
  // the subcode 1 says that it is a date.
  EXPECT_EQ(Dates[0][15], "9");  // SQL_DATA_TYPE
  EXPECT_EQ(Dates[0][16], "1");  // SQL_DATETIME_SUB
  // SQL_DATE is the ODBC 2 code. The fixture's connection does not know it as a type, so the
  // result is empty rather than an error; the next test shows the reverse.
  ASSERT_EQ(GetTypeInfoExport(Stmt, SQL_DATE), SQL_SUCCESS);
  EXPECT_TRUE(Rows().empty());
  // Fractions of up to nine digits: the size a client takes for its precision counts them.
  ASSERT_EQ(GetTypeInfoExport(Stmt, SQL_TYPE_TIMESTAMP), SQL_SUCCESS);
  TRows Stamp = Rows();
  ASSERT_EQ(Stamp.size(), 1u);
  // A timestamp takes 19 characters up to the seconds, one for the point and nine for the
  // fraction, which makes 29. MAXIMUM_SCALE below gives the same nine digits.
  EXPECT_EQ(Stamp[0][2], "29");
  EXPECT_EQ(Stamp[0][14], "9");
  for (SQLSMALLINT T : {SQL_VARCHAR, SQL_WVARCHAR, SQL_VARBINARY}) {
    ASSERT_EQ(GetTypeInfoExport(Stmt, T), SQL_SUCCESS);
    EXPECT_EQ(Rows().at(0).at(2), "4000") << T;
  }

  // Every type SQLColumns reports for the SQLite type names has a row, and no result column
  // of them is described as "UNKNOWN".
  const char* const Names[] = {"INTEGER",
                               "REAL",
                               "TEXT",
                               "BLOB",
                               "TINYINT",
                               "INT2",
                               "SMALLINT",
                               "INT",
                               "MEDIUMINT",
                               "BIGINT",
                               "UNSIGNED BIGINT",
                               "INT8",
                               "CHAR(10)",
                               "VARCHAR(20)",
                               "CLOB",
                               "FLOAT",
                               "DOUBLE",
                               "NUMERIC(10,2)",
                               "DECIMAL(5,1)",
                               "NUMBER(8)",
                               "MONEY",
                               "BOOL",
                               "BINARY(8)",
                               "VARBINARY(8)",
                               "DATE",
                               "TIME",
                               "DATETIME",
                               "TIMESTAMP",
                               "BIT",
                               "TIMESTAMPTZ",
                               "GUID",
                               "POINT",
                               ""};
  // One table with a column for each name, c0 to c32. The last has no declared type, which SQLite
  // allows.
  std::string Create = "CREATE TABLE every(";
  std::string Select = "SELECT ";
  for (size_t I = 0; I < std::size(Names); ++I) {
    // The separator is written before each column but the first: "c0 INTEGER, c1 REAL" and so on.
    // Both statements use the same numbering, so result column C belongs to Names[C - 1].
    Create += (I ? ", c" : "c") + std::to_string(I) + " " + Names[I];
    Select += (I ? ", c" : "c") + std::to_string(I);
  }
  Exec(Create + ")");
  std::set<std::string> Listed;
  // The set holds the DATA_TYPE codes as text, the form in which the column rows carry them too.
  for (const auto& Row : All) Listed.insert(Row[1]);
  ASSERT_EQ(Columns("every"), SQL_SUCCESS);
  const TRows Cols = Rows();
  ASSERT_EQ(Cols.size(), std::size(Names));
  for (const auto& Row : Cols) EXPECT_TRUE(Listed.count(Row[4])) << Row[5] << " " << Row[4];
  // The table is empty, so the type names have to come from the declarations and not from stored
  // values.
  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirectExport(Stmt, Text(Select + " FROM every"), SQL_NTS)));
  for (SQLUSMALLINT C = 1; C <= std::size(Names); ++C) {
    SQLCHAR Name[64] = {};
    SQLSMALLINT Length = 0;
    ColAttributeExport(Stmt, C, SQL_DESC_TYPE_NAME, Name, sizeof Name, &Length, nullptr);
    EXPECT_STRNE(reinterpret_cast<char*>(Name), "UNKNOWN") << Names[C - 1];
  }
  CloseCursorExport(Stmt);
}

TEST_F(CatalogTest, TypeInformationUnderOdbc2) {
  SQLHENV Env2 = nullptr;
  // The helper makes an environment of its own and hands it back through Env2. The ODBC version
  // belongs to the environment, so the fixture's connection could not be used for this.
  SQLHDBC Dbc2 = ConnectOdbc2("c2.db", Env2);
  SQLHSTMT S = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc2, &S), SQL_SUCCESS);
  // Here the two date codes change places: an ODBC 2 application finds SQL_DATE and gets an empty
  // result for SQL_TYPE_DATE.
  for (auto [Type, Found] : {std::pair{SQL_DATE, true}, std::pair{SQL_TYPE_DATE, false}}) {
    ASSERT_EQ(GetTypeInfoExport(S, Type), SQL_SUCCESS);
    EXPECT_EQ(FetchExport(S), Found ? SQL_SUCCESS : SQL_NO_DATA) << Type;
    CloseCursorExport(S);
  }
  FreeHandle(SQL_HANDLE_ENV, Env2);
}

TEST_F(CatalogTest, RowsAgreeWithDescribedColumns) {
  Sample();
  // The catalog rows are read first and kept, because the SELECT below needs the same statement.
  ASSERT_EQ(Columns("t"), SQL_SUCCESS);
  const TRows Cols = Rows();
  ASSERT_EQ(Cols.size(), 5u);
  ASSERT_TRUE(SQL_SUCCEEDED(
      ExecDirectExport(Stmt, Text("SELECT id, name, amount, at, data FROM t"), SQL_NTS)));
  for (SQLUSMALLINT C = 1; C <= 5; ++C) {
    SCOPED_TRACE(Cols[C - 1][3]);
    SQLSMALLINT Type = 0, Digits = 0, Nullable = 0, NameLength = 0;
    SQLULEN Size = 0;
    DescribeColExport(Stmt, C, nullptr, 0, &NameLength, &Type, &Size, &Digits, &Nullable);
    // An application may learn a column's type, size and digits from SQLColumns or from
    // SQLDescribeCol, and both must say the same.
    EXPECT_EQ(Cols[C - 1][4], std::to_string(Type));
    EXPECT_EQ(Cols[C - 1][6], std::to_string(Size));
    // SQLColumns gives null where digits do not apply, while SQLDescribeCol can only give a number
    // and gives 0.
    EXPECT_EQ(Cols[C - 1][8] == "NULL" ? "0" : Cols[C - 1][8], std::to_string(Digits));
  }
  CloseCursorExport(Stmt);
  EXPECT_EQ(Cols[1][10], "0");    // NULLABLE
  EXPECT_EQ(Cols[1][12], "'x'");  // COLUMN_DEF
  EXPECT_EQ(Cols[1][17], "NO");   // IS_NULLABLE
  EXPECT_EQ(Cols[1][5], "VARCHAR(30)");
  EXPECT_EQ(Column(Cols, 16), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  ASSERT_EQ(PrimaryKeysExport(Stmt, nullptr, 0, nullptr, 0, Arg("p"), SQL_NTS), SQL_SUCCESS);
  // The key was declared without a name, so one is made from the table's name. The fifth column
  // numbers the key's columns from 1.
  EXPECT_EQ(Rows(), (TRows{{"main", "NULL", "p", "a", "1", "pk_p"},
                           {"main", "NULL", "p", "b", "2", "pk_p"}}));
  // The key list a statement asks for its updating table.
  std::string KeyList;
  // The catalog object is called directly, as no export gives this list. The table is named "P" to
  // show that case does not matter, and the key columns come back joined by semicolons.
  static_cast<TODBCCatalogMetaData&>(*Conn().GetMetaData())
      .ResolveTableName(KeyList, Object<TODBCStatement>(Stmt), "main", "", "P");
  EXPECT_EQ(KeyList, "a;b");
  // The composite key from both sides.
  const TRows Keys = {
      {"main", "NULL", "p", "a", "main", "NULL", "c", "x", "1", "2", "0", "fk_c_x_y", "pk_p", "7"},
      {"main", "NULL", "p", "b", "main", "NULL", "c", "y", "2", "2", "0", "fk_c_x_y", "pk_p", "7"}};
  ASSERT_EQ(ForeignKeysExport(Stmt, nullptr, 0, nullptr, 0, Arg("p"), SQL_NTS, nullptr, 0, nullptr,
                              0, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(Rows(), Keys);
  // The child table is named this time. Both questions concern the same key, so the rows must be
  // the same.
  ASSERT_EQ(ForeignKeysExport(Stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                              Arg("c"), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Rows(), Keys);
  // The engine numbers keys from the last declared; each key keeps its own deferrability.
  Exec(
      "CREATE TABLE d(x INTEGER REFERENCES t DEFERRABLE INITIALLY DEFERRED, "
      "y TEXT REFERENCES t(name))");
  ASSERT_EQ(ForeignKeysExport(Stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                              Arg("d"), SQL_NTS),
            SQL_SUCCESS);
  std::vector<std::string> Deferrable;
  for (const auto& Row : Rows()) Deferrable.push_back(Row[3] + "-" + Row[7] + " " + Row[13]);
  // The key of y, declared last, comes first. Its 7 means not deferrable, and the 5 of x initially
  // deferred, so the values taken from the CREATE text were matched to the right keys.
  EXPECT_EQ(Deferrable, (std::vector<std::string>{"name-y 7", "id-x 5"}));

  // Statistics: the table row, then unique indexes only, or every index.
  ASSERT_EQ(StatisticsExport(Stmt, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS, SQL_INDEX_UNIQUE,
                             SQL_QUICK),
            SQL_SUCCESS);
  TRows Stats = Rows();
  // One row describes the table itself and one the unique index; t_at is not unique and stays out.
  ASSERT_EQ(Stats.size(), 2u);
  EXPECT_EQ(Stats[0][6], "0");
  // NON_UNIQUE is 0 for a unique index; the rest is the index name, the column's position in it,
  // its name and A for ascending.
  EXPECT_EQ(
      (std::vector<std::string>{Stats[1][3], Stats[1][5], Stats[1][7], Stats[1][8], Stats[1][9]}),
      (std::vector<std::string>{"0", "t_name", "1", "name", "A"}));
  ASSERT_EQ(
      StatisticsExport(Stmt, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
      SQL_SUCCESS);
  Stats = Rows();
  // The table row, the unique index with one column and t_at with two columns make four rows, the
  // unique index before the other.
  ASSERT_EQ(Stats.size(), 4u);
  // The first column of t_at was declared DESC, which must come back as D.
  EXPECT_EQ(Stats[2][5] + " " + Stats[2][8] + " " + Stats[2][9], "t_at at D");
  EXPECT_EQ(Stats[3][5] + " " + Stats[3][7] + " " + Stats[3][8], "t_at 2 amount");

  // Best row id: the INTEGER PRIMARY KEY, else the key, else the rowid; never for a WITHOUT
  // ROWID table without a key, or a view; nothing for SQL_ROWVER.
  Exec("CREATE TABLE plain(q TEXT)");
  // A WITHOUT ROWID table cannot be identified by its rowid, so the answer has to be the declared
  // key.
  Exec("CREATE TABLE nr(k TEXT PRIMARY KEY, q TEXT) WITHOUT ROWID");
  struct TCase {
    SQLUSMALLINT Kind;
    const char* Table;
    // The digit after the name is PSEUDO_COLUMN: 1 for an ordinary column and 2 for one the table
    // does not declare, here rowid.
    std::vector<std::string> Names;  // "name pseudo"
  };
  for (const TCase& C : std::vector<TCase>{{SQL_BEST_ROWID, "t", {"id 1"}},
                                           {SQL_BEST_ROWID, "p", {"a 1", "b 1"}},
                                           {SQL_BEST_ROWID, "plain", {"rowid 2"}},
                                           {SQL_BEST_ROWID, "nr", {"k 1"}},
                                           {SQL_BEST_ROWID, "v", {}},
                                           {SQL_ROWVER, "t", {}}}) {
    SCOPED_TRACE(C.Table);
    ASSERT_EQ(SpecialColumnsExport(Stmt, C.Kind, nullptr, 0, nullptr, 0, Arg(C.Table), SQL_NTS,
                                   SQL_SCOPE_SESSION, SQL_NULLABLE),
              SQL_SUCCESS);
    std::vector<std::string> Names;
    for (const auto& Row : Rows()) Names.push_back(Row[1] + " " + Row[7]);
    EXPECT_EQ(Names, C.Names);
  }
}

TEST_F(CatalogTest, HostileNames) {
  // Table u is named in the DROP inside the first name below; that it still exists at the end
  // shows that the name was never run as SQL.
  Exec("CREATE TABLE u(k INTEGER)");
  // Between them the names hold the characters that end a bracketed name, a string literal and a
  // quoted name, as well as spaces.
  const std::vector<std::string> Tables = {"t]); DROP TABLE u; --", "o'x", "a \"b\"", "my t"};
  for (const std::string& Name : Tables) {
    std::string Quoted = "\"";
    // A double quote inside a quoted identifier is written twice; the other characters go in
    // unchanged.
    for (char C : Name) Quoted += C == '"' ? std::string("\"\"") : std::string(1, C);
    Quoted += "\"";
    // Each table refers to itself, so one name is used on both sides of the key, and the foreign
    // key query must report it unchanged as the child table.
    Exec("CREATE TABLE " + Quoted + "(id INTEGER PRIMARY KEY, r INTEGER REFERENCES " + Quoted +
         "(id))");
    // Index names are shared by the whole database, so the length of the table name is added: 21,
    // 3, 5 and 4 are all different.
    Exec("CREATE INDEX \"x]y" + std::to_string(Name.size()) + "\" ON " + Quoted + "(r)");
  }
  for (const std::string& Name : Tables) {
    SCOPED_TRACE(Name);
    SQLCHAR* N = Text(Name);
    ASSERT_EQ(TablesExport(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(Column(Rows(), 2), std::vector<std::string>{Name});
    ASSERT_EQ(ColumnsExport(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(Rows().size(), 2u);
    ASSERT_EQ(PrimaryKeysExport(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Column(Rows(), 3), std::vector<std::string>{"id"});
    ASSERT_EQ(ForeignKeysExport(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS, nullptr, 0, nullptr, 0,
                                nullptr, 0),
              SQL_SUCCESS);
    // Index 6 is FKTABLE_NAME, which is the same table here because of the self-reference.
    EXPECT_EQ(Column(Rows(), 6), std::vector<std::string>{Name});
    ASSERT_EQ(StatisticsExport(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
              SQL_SUCCESS);
    // The first row describes the table and has no index name; the second carries the index name
    // with its bracket intact.
    EXPECT_EQ(Column(Rows(), 5),
              (std::vector<std::string>{"NULL", "x]y" + std::to_string(Name.size())}));
    ASSERT_EQ(SpecialColumnsExport(Stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, N, SQL_NTS,
                                   SQL_SCOPE_SESSION, SQL_NULLABLE),
              SQL_SUCCESS);
    EXPECT_EQ(Column(Rows(), 1), std::vector<std::string>{"id"});
  }
  // Zero rows, read from a table that has to exist for the count to work.
  EXPECT_EQ(CountRows(File("c.db"), "u"), 0);

  // An escaped underscore matches itself only; a plain one any character.
  Exec("CREATE TABLE t_1(a)");
  // This table differs from t_1 only in the character where the underscore stands, so it matches
  // the plain pattern and not the escaped one.
  Exec("CREATE TABLE tx1(a)");
  ASSERT_EQ(TablesExport(Stmt, nullptr, 0, nullptr, 0, Text("t\\_1"), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(Column(Rows(), 2), std::vector<std::string>{"t_1"});
  ASSERT_EQ(TablesExport(Stmt, nullptr, 0, nullptr, 0, Text("t_1"), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(Column(Rows(), 2), (std::vector<std::string>{"t_1", "tx1"}));

  // Long names and defaults come whole.
  const std::string Long(300, 'n');
  const std::string Default(500, 'd');
  Exec("CREATE TABLE " + Long + "(c TEXT DEFAULT '" + Default + "')");
  ASSERT_EQ(ColumnsExport(Stmt, nullptr, 0, nullptr, 0, Text(Long), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  const TRows R = Rows();
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(R[0][2], Long);
  // The default comes back as it is written in the CREATE statement, with its quotes.
  EXPECT_EQ(R[0][12], "'" + Default + "'");
}

// Names past 128 bytes and multi-byte texts come whole from every function that reports them,
// read whole or in pieces, as SQL_C_CHAR and as SQL_C_WCHAR.
TEST_F(CatalogTest, LongAndMultiByteTextsWhole) {
  auto Repeat = [](const std::string& Piece, int Count) {
    std::string S;
    for (int I = 0; I < Count; ++I) S += Piece;
    return S;
  };
  // The child's name is 201 bytes long. The parent's has 151 characters but 301 bytes, as each é
  // takes two in UTF-8, so a limit in bytes and one in characters would cut at different places.
  const std::string Child = "c" + Repeat("a", 200), Parent = "p" + Repeat("é", 150);
  // The key has 141 characters in 281 bytes, the index name 301 bytes of plain ASCII.
  const std::string Key = "k" + Repeat("ö", 140), Index = "i" + Repeat("x", 300);
  // The euro sign takes three bytes, so the default is 250 * 4 bytes and two quotes, 1002 in all.
  const std::string Default = "'" + Repeat("d€", 250) + "'";
  Exec("CREATE TABLE " + Parent + "(" + Key + " INTEGER PRIMARY KEY)");
  Exec("CREATE TABLE " + Child + "(" + Key + " INTEGER REFERENCES " + Parent + "(" + Key +
       "), v TEXT DEFAULT " + Default + ")");
  Exec("CREATE INDEX " + Index + " ON " + Child + "(" + Key + ")");
  // A default past what a record keeps inline goes out of line.
  const std::string Huge = "'" + Repeat("h€", 16500) + "'";
  Exec("CREATE TABLE huge(v TEXT DEFAULT " + Huge + ")");
  // The pointers refer to the strings above, which live until the test ends, longer than the
  // lambdas that use them.
  SQLCHAR* C = Text(Child);
  SQLCHAR* P = Text(Parent);
  struct TCase {
    const char* Function;
    std::function<SQLRETURN()> Call;
    size_t Row, Column;  // 0-based, of the rows as RowsOf reads them
    std::string Expected;
  };
  // Positions follow from the tables above: the default belongs to the child's second column, and
  // the index name stands in the second statistics row, after the row for the table itself.
  const TCase Cases[] = {
      {"SQLTables",
       [&] { return TablesExport(Stmt, nullptr, 0, nullptr, 0, C, SQL_NTS, nullptr, 0); }, 0, 2,
       Child},
      {"SQLColumns",
       [&] { return ColumnsExport(Stmt, nullptr, 0, nullptr, 0, C, SQL_NTS, nullptr, 0); }, 0, 3,
       Key},
      {"SQLColumns",
       [&] { return ColumnsExport(Stmt, nullptr, 0, nullptr, 0, C, SQL_NTS, nullptr, 0); }, 1, 12,
       Default},
      {"SQLColumns", [&] { return Columns("huge"); }, 0, 12, Huge},
      {"SQLPrimaryKeys",
       [&] { return PrimaryKeysExport(Stmt, nullptr, 0, nullptr, 0, P, SQL_NTS); }, 0, 3, Key},
      {"SQLForeignKeys",
       [&] {
         return ForeignKeysExport(Stmt, nullptr, 0, nullptr, 0, P, SQL_NTS, nullptr, 0, nullptr, 0,
                                  nullptr, 0);
       },
       0, 6, Child},
      {"SQLStatistics",
       [&] {
         return StatisticsExport(Stmt, nullptr, 0, nullptr, 0, C, SQL_NTS, SQL_INDEX_ALL,
                                 SQL_QUICK);
       },
       1, 5, Index},
      {"SQLSpecialColumns",
       [&] {
         return SpecialColumnsExport(Stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, P, SQL_NTS,
                                     SQL_SCOPE_SESSION, SQL_NULLABLE);
       },
       0, 1, Key},
  };
  // The same key as 141 UTF-16 units, since ö needs one unit there in place of two bytes.
  const std::u16string Wide = u"k" + std::u16string(140, u'\u00f6');
  for (const char* Options : {"", ";StringTypes=Unicode"}) {
    // This replaces the statement. The case lambdas read the fixture's member at each call, so
    // they work on the new one.
    ConnectWith(Options);
    for (const TCase& T : Cases) {
      SCOPED_TRACE(std::string(T.Function) + Options);
      ASSERT_EQ(T.Call(), SQL_SUCCESS) << StmtDiag();
      const TRows R = Rows();
      // Stops before the access below if a function returned fewer rows than the case needs.
      ASSERT_GT(R.size(), T.Row);
      EXPECT_EQ(R[T.Row].at(T.Column), T.Expected);
    }
    // In pieces of a few bytes, which split the multi-byte characters, and as UTF-16.
    auto Narrow = [&](const TCase& T, SQLUSMALLINT Column, size_t PieceSize) {
      std::string Value;
      EXPECT_EQ(T.Call(), SQL_SUCCESS);
      EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS);
      // One column is asked for repeatedly: each call gives the next part, and SQL_NO_DATA follows
      // the last. A failed call also ends the loop, or it would go on for ever.
      for (std::string Piece(PieceSize, '\0');;) {
        SQLLEN Length = 0;
        const SQLRETURN Rc = GetDataExport(Stmt, Column, SQL_C_CHAR, Piece.data(),
                                           static_cast<SQLLEN>(PieceSize), &Length);
        if (Rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(Rc)) {
          ADD_FAILURE() << StmtDiag();
          break;
        }
        // Each piece ends with a terminator, so a buffer of 3 brings at most two bytes. The first
        // piece of the key is then "k" and half of an ö, and only the joined bytes are valid text
        // again.
        Value += Piece.c_str();
      }
      CloseCursorExport(Stmt);
      return Value;
    };
    EXPECT_EQ(Narrow(Cases[1], 4, 3), Key);
    // At most 1000 bytes a call, so the 66002 bytes of the default need at least 67 calls. Column
    // 13 here is index 12 in the case, as ODBC counts from 1.
    EXPECT_EQ(Narrow(Cases[3], 13, 1001), Huge);
    const auto Column = static_cast<SQLUSMALLINT>(4);
    ASSERT_EQ(Cases[1].Call(), SQL_SUCCESS);
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS);
    std::u16string Units;
    for (;;) {
      SQLWCHAR Piece[8] = {};
      SQLLEN Length = 0;
      // The buffer length is given in bytes even for wide characters, 16 for eight units.
      const SQLRETURN Rc = GetDataExport(Stmt, Column, SQL_C_WCHAR, Piece, sizeof Piece, &Length);
      if (Rc == SQL_NO_DATA) break;
      ASSERT_TRUE(SQL_SUCCEEDED(Rc)) << StmtDiag();
      // Seven units and a terminator fit in a piece; the last one is shorter and ends at its zero.
      for (size_t I = 0; I < 7 && Piece[I]; ++I) Units += static_cast<char16_t>(Piece[I]);
    }
    EXPECT_EQ(Units, Wide);
    CloseCursorExport(Stmt);
  }
}

// The type list must be available on the second connection of a handle as on the first, and the
// handle must then close down in the regular order.
TEST_F(CatalogTest, TypeInfoAcrossReconnect) {
  // The statement allocated by SetUp has not been freed; the disconnect must succeed all the same.
  ASSERT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
  ASSERT_EQ(DriverConnect(Open("c.db")), SQL_SUCCESS) << DbcDiag();
  // The old handle went with its connection, so the member is overwritten and not freed.
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  ASSERT_EQ(GetTypeInfoExport(Stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_GT(Rows().size(), 10u);
  ASSERT_EQ(FreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  Stmt = nullptr;
  ASSERT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
  ASSERT_EQ(FreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  // Cleared, as the member no longer names a connection once the handle is freed.
  Dbc = nullptr;
}

// SQLColumns called again on one connection follows every change of the schema between the
// calls, as a connection opened afresh reads it; a view follows its table.
TEST_F(CatalogTest, RepeatedColumnsFollowSchemaChanges) {
  Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL DEFAULT 'x')");
  Exec("CREATE TABLE base(a INTEGER)");
  struct TCase {
    const char* Change;
    int Added;  // column rows the change adds
  };
  // The empty entries ask again with nothing changed. After w is made as SELECT * from base, a
  // column added to base counts twice, once for the table and once for the view, and dropping w
  // takes both of its rows away.
  const TCase Cases[] = {
      {"", 0},
      {"ALTER TABLE t ADD COLUMN z INT DEFAULT 7", 1},
      {"ALTER TABLE t RENAME COLUMN z TO zz", 0},
      {"ALTER TABLE t DROP COLUMN zz", -1},
      {"CREATE TABLE n(q TEXT NOT NULL)", 1},
      {"ALTER TABLE n RENAME TO n2", 0},
      {"DROP TABLE n2", -1},
      {"CREATE VIEW w AS SELECT * FROM base", 1},
      {"ALTER TABLE base ADD COLUMN b TEXT", 2},
      {"DROP VIEW w", -2},
      {"ALTER TABLE base ADD COLUMN c REAL", 1},
      {"", 0},
  };
  ASSERT_EQ(Columns("%", "%"), SQL_SUCCESS);
  // The count starts at 3, two columns of t and one of base, and is then carried from case to
  // case.
  size_t Count = Rows().size();
  for (const TCase& C : Cases) {
    if (*C.Change) Exec(C.Change);
    ASSERT_EQ(Columns("%", "%"), SQL_SUCCESS) << C.Change;
    const TRows Answer = Rows();
    // A negative Added still gives the right sum: it is converted to the unsigned type and wraps,
    // so 4 with -1 added is 3.
    EXPECT_EQ(Answer.size(), Count + C.Added) << C.Change;
    const TRows Fresh = FreshColumns();
    EXPECT_EQ(Answer, Fresh) << C.Change;
    Count = Answer.size();
    // Asked for table by table, as object mappers do, each answer is that table's rows.
    for (const char* Table : {"t", "base", "n", "n2", "w"}) {
      // The expected rows are picked out of the full fresh answer by table name. For a table that
      // does not exist at this step none are picked, and the answer must be empty as well.
      TRows Expected;
      for (const auto& Row : Fresh)
        if (Row.at(2) == Table) Expected.push_back(Row);
      ASSERT_EQ(Columns(Table), SQL_SUCCESS) << C.Change;
      EXPECT_EQ(Rows(), Expected) << C.Change << " " << Table;
    }
  }
}

// The same for what only this connection sees (temporary tables, attached databases, one
// attached anew under an old name with the same schema version) and for a change made by
// another connection; the arguments and SQL_ATTR_MAX_ROWS still shape each answer.
TEST_F(CatalogTest, RepeatedColumnsFollowDatabasesAndArguments) {
  Exec("CREATE TABLE t(a INTEGER)");
  auto Names = [&](const char* Catalog = nullptr, const char* Column = "%") {
    // The default arguments ask for all columns of the current catalog, and the names carry the
    // catalog, so a row from another database would show.
    EXPECT_EQ(Columns("%", Column, Catalog), SQL_SUCCESS) << StmtDiag();
    std::vector<std::string> Result;
    for (const auto& Row : Rows()) Result.push_back(Row.at(0) + "." + Row.at(2) + "." + Row.at(3));
    return Result;
  };
  using TNames = std::vector<std::string>;
  EXPECT_EQ(Names(), TNames({"main.t.a"}));
  Exec("CREATE TEMP TABLE tt(b INTEGER)");
  Exec("CREATE TEMP VIEW tv AS SELECT * FROM main.t");
  // A NULL catalog would not include these, so temp is named. The view is in temp but reads a
  // table in main.
  EXPECT_EQ(Names("temp"), TNames({"temp.tt.b", "temp.tv.a"}));
  // The view's columns change with a table of another database.
  Exec("ALTER TABLE t ADD COLUMN f INTEGER");
  EXPECT_EQ(Names("temp"), TNames({"temp.tt.b", "temp.tv.a", "temp.tv.f"}));
  Exec("ATTACH ':memory:' AS x");
  Exec("CREATE TABLE x.m(c INTEGER)");
  EXPECT_EQ(Names("x"), TNames({"x.m.c"}));
  Exec("DETACH x");
  // The database is gone, so its columns must be too, although the same question was answered a
  // moment ago.
  EXPECT_EQ(Names("x"), TNames());
  Exec("ATTACH ':memory:' AS x");
  Exec("CREATE TABLE x.m(d INTEGER)");
  // The new database has the same name and, with one CREATE, the same history of changes as the
  // one before. Only the column, d in place of c, tells them apart.
  EXPECT_EQ(Names("x"), TNames({"x.m.d"}));
  EXPECT_EQ(Names(), TNames({"main.t.a", "main.t.f"}));
  // The first connection makes no call of its own between the change and the next question, so it
  // has to learn of the change from the file.
  OnOtherConnection([](SQLHSTMT S) {
    ASSERT_EQ(ExecDirectExport(S, Arg("ALTER TABLE t ADD COLUMN e TEXT"), SQL_NTS), SQL_SUCCESS);
  });
  EXPECT_EQ(Names(), TNames({"main.t.a", "main.t.f", "main.t.e"}));
  EXPECT_EQ(Names(nullptr, "e"), TNames({"main.t.e"}));
  // One CREATE text in three databases, a temporary table of a main table's name, and a table
  // dropped and made again.
  Exec("CREATE TABLE s(k TEXT)");
  Exec("CREATE TABLE x.s(k TEXT)");
  Exec("CREATE TEMP TABLE s(k TEXT)");
  for (const char* Catalog : {"main", "x", "temp", "X"}) {
    // The catalog is found whatever its case, and the rows carry the name under which it was
    // attached, so "X" is expected to answer with x.
    const std::string Lower = Catalog == std::string("X") ? "x" : Catalog;
    EXPECT_EQ(Names(Catalog, "k"), TNames({Lower + ".s.k"})) << Catalog;
  }
  Exec("DROP TABLE temp.s");
  EXPECT_EQ(Names("temp", "k"), TNames());
  // Dropping the temporary table must not touch the answer for the table of the same name in main.
  EXPECT_EQ(Names(nullptr, "k"), TNames({"main.s.k"}));
  Exec("DROP TABLE main.s");
  EXPECT_EQ(Names(nullptr, "k"), TNames());
  Exec("CREATE TABLE s(k TEXT)");
  // The table has the same CREATE text as before the drop, so the text alone would not show that
  // it was away in between.
  EXPECT_EQ(Names(nullptr, "k"), TNames({"main.s.k"}));
  Exec("DROP TABLE s");
  Exec("DETACH x");
  EXPECT_EQ(Names("x", "k"), TNames());
  SetAttr(SQL_ATTR_MAX_ROWS, 1);
  // One row under the limit. After the limit is lifted the full answer must return, so a cut
  // answer may not be given out for the unlimited question.
  EXPECT_EQ(Names(), TNames({"main.t.a"}));
  SetAttr(SQL_ATTR_MAX_ROWS, 0);
  EXPECT_EQ(Names(), TNames({"main.t.a", "main.t.f", "main.t.e"}));
}

// A kept answer serves only its own question: after each change of the schema, the LIKE case
// rule or the attached databases, every question asked again equals a fresh read of it (a
// SQL_ATTR_MAX_ROWS never used before keys a fresh read). The pattern "%" equals "%%", which
// goes through LIKE.
TEST_F(CatalogTest, KeptColumnsAnswersEqualFreshReads) {
  // All three statements belong to one connection, since another would see neither the temporary
  // tables nor the attached databases. Identifiers asks with names as identifiers, and Fresh
  // supplies the reference.
  SQLHSTMT Identifiers = nullptr, Fresh = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Identifiers), SQL_SUCCESS);
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Fresh), SQL_SUCCESS);
  ASSERT_EQ(
      SetStmtAttrExport(Identifiers, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE)),
      SQL_SUCCESS);
  // The argument values together with MetadataId make up a question; two that differ only in case
  // or in the flag are still different questions.
  struct TQuestion {
    const char *Catalog, *Table, *Column;
    bool MetadataId;
  };
  // clang-format off
  const TQuestion Questions[] = {
      {nullptr, "t", nullptr, false},   {nullptr, "T", nullptr, false},
      {nullptr, "%", "%", false},       {nullptr, "%%", "%%", false},
      {nullptr, "t%", "%_", false},     {nullptr, "\\%", nullptr, false},
      {nullptr, "%", "\\%", false},     {nullptr, "p%c", nullptr, false},
      {nullptr, "t\\_1", nullptr, false}, {nullptr, "t_1", nullptr, false},
      {"main", "t", "a%", false},       {"MAIN", "%", "A%", false},
      {"temp", "t", nullptr, false},    {"x", "%", nullptr, false},
      {"X", "t", nullptr, false},       {"", "t", nullptr, false},
      {"main", "t", "a", true},         {"main", "t_1", "A", true},
      {"main", "%", "pct", true},       {"MAIN", "T", "A", true},
      {"temp", "T", "A", true},
  };
  // clang-format on
  const char* const Changes[] = {
      "CREATE TABLE t(a INTEGER, Ab TEXT, b)",
      "CREATE TABLE t_1(a)",
      "CREATE TABLE tx1(z)",
      "CREATE TABLE \"%\"(pct, \"\" INTEGER)",
      "CREATE TABLE \"p%c\"(q)",
      "CREATE TEMP TABLE t(a TEXT, tb)",
      "PRAGMA case_sensitive_like = ON",
      "ATTACH ':memory:' AS x",
      "CREATE TABLE x.T(xa INTEGER)",
      "PRAGMA case_sensitive_like = OFF",
      "DROP TABLE temp.t",
      "DETACH x",
      "ATTACH ':memory:' AS x",
      "CREATE TABLE x.t(xb REAL)",
      nullptr,  // another connection alters t
      "ALTER TABLE t RENAME TO t2",
      "ALTER TABLE t2 RENAME TO t",
  };
  // The limits used start far above the number of rows any question gives, so they never cut an
  // answer and only make the question a new one.
  SQLULEN FreshKey = 1000000;
  auto Ask = [&](SQLHSTMT S, const TQuestion& Q) {
    EXPECT_EQ(ColumnsExport(S, Arg(Q.Catalog), SQL_NTS, nullptr, 0, Arg(Q.Table), SQL_NTS,
                            Arg(Q.Column), SQL_NTS),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, S);
    return RowsOf(S);
  };
  for (const char* Change : Changes) {
    if (Change)
      Exec(Change);
    else
      OnOtherConnection([](SQLHSTMT S) {
        ASSERT_EQ(ExecDirectExport(S, Arg("ALTER TABLE t ADD COLUMN o TEXT"), SQL_NTS),
                  SQL_SUCCESS);
      });
    const std::string After = Change ? Change : "ALTER on another connection";
    // The second round finds every question already asked since the change, so it compares
    // repeated answers where the first compares new ones.
    for (int Repeat = 0; Repeat < 2; ++Repeat)
      for (const TQuestion& Q : Questions) {
        SCOPED_TRACE(After + " | " + (Q.Catalog ? Q.Catalog : "NULL") + ", " + Q.Table + ", " +
                     (Q.Column ? Q.Column : "NULL") + (Q.MetadataId ? ", identifiers" : ""));
        const TRows Answer = Ask(Q.MetadataId ? Identifiers : Stmt, Q);
        // Fresh takes on the mode of each question, as the same names mean different things as
        // patterns and as identifiers.
        ASSERT_EQ(SetStmtAttrExport(Fresh, SQL_ATTR_METADATA_ID,
                                    reinterpret_cast<SQLPOINTER>(Q.MetadataId ? SQL_TRUE : 0)),
                  SQL_SUCCESS);
        // A new limit for each comparison: one used twice could be answered from the earlier
        // reading.
        ASSERT_EQ(
            SetStmtAttrExport(Fresh, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(++FreshKey)),
            SQL_SUCCESS);
        EXPECT_EQ(Answer, Ask(Fresh, Q));
      }
    // Entries 2 and 3 are the patterns "%" and "%%" for table and column. Both match any name, so
    // taking a shortcut for the first may not change the rows.
    EXPECT_EQ(Ask(Stmt, Questions[2]), Ask(Stmt, Questions[3])) << After;
    ASSERT_EQ(Tables(nullptr, nullptr, "%"), SQL_SUCCESS);
    const TRows AnyTable = Rows();
    ASSERT_EQ(Tables(nullptr, nullptr, "%%"), SQL_SUCCESS);
    EXPECT_EQ(AnyTable, Rows()) << After;
  }
  FreeHandle(SQL_HANDLE_STMT, Identifiers);
  FreeHandle(SQL_HANDLE_STMT, Fresh);
}

// More tables asked for one by one than answers are kept: the oldest answers make room, and
// every answer, kept or read anew, is its table's.
TEST_F(CatalogTest, ColumnsOfMoreTablesThanAnswersKept) {
  // Every table has one column with a name of its own, so an answer given for the wrong table is
  // seen at once.
  constexpr int cTables = 70;
  for (int I = 0; I < cTables; ++I)
    Exec("CREATE TABLE t" + std::to_string(I) + "(c" + std::to_string(I) + " INTEGER)");
  // The first pass asks for all tables from t69 down to t0. The second steps by two, t69, t67 and
  // so on to t1, so it asks for both early and late ones again in another rhythm.
  for (int Pass = 0; Pass < 2; ++Pass)
    for (int I = cTables - 1; I >= 0; I -= Pass + 1) {
      const std::string Table = "t" + std::to_string(I);
      ASSERT_EQ(Columns(Table.c_str()), SQL_SUCCESS);
      EXPECT_EQ(Column(Rows(), 3), std::vector<std::string>({"c" + std::to_string(I)})) << Table;
    }
  // This table was asked for in both passes, and its next answer must show the new column.
  Exec("ALTER TABLE t69 ADD COLUMN d INTEGER");
  ASSERT_EQ(Columns("t69"), SQL_SUCCESS);
  EXPECT_EQ(Column(Rows(), 3), std::vector<std::string>({"c69", "d"}));
}

// A column pattern matches as the engine's LIKE does at the time of the call: switching
// PRAGMA case_sensitive_like changes the answer although no table changed.
TEST_F(CatalogTest, RepeatedColumnsFollowLikeCaseSensitivity) {
  // Abc fits the pattern a% only when case is ignored, abd fits either way and xyz never, so the
  // answer shows which rule was used.
  Exec("CREATE TABLE t(Abc INTEGER, abd INTEGER, xyz INTEGER)");
  auto Names = [&](const char* Table, const char* Pattern) {
    EXPECT_EQ(Columns(Table, Pattern), SQL_SUCCESS) << StmtDiag();
    return Column(Rows(), 3);
  };
  using TNames = std::vector<std::string>;
  struct TCase {
    const char* Pragma;
    const char* Table;
    TNames Expected;
  };
  const TCase Cases[] = {
      {"PRAGMA case_sensitive_like = OFF", "t", {"Abc", "abd"}},
      {"PRAGMA case_sensitive_like = ON", "t", {"abd"}},
      {"PRAGMA case_sensitive_like = OFF", "t", {"Abc", "abd"}},
      // The table pattern is a LIKE as well.
      {"PRAGMA case_sensitive_like = ON", "%", {"abd"}},
      {"PRAGMA case_sensitive_like = OFF", "%", {"Abc", "abd"}},
  };
  for (const TCase& C : Cases) {
    Exec(C.Pragma);
    // The second question follows with nothing changed and must keep to the rule now in force.
    for (int Repeat = 0; Repeat < 2; ++Repeat)
      EXPECT_EQ(Names(C.Table, "a%"), C.Expected) << C.Pragma << " " << C.Table;
  }
}

// The connection's type options shape DATA_TYPE, sizes and TYPE_NAME without any table
// changing; reconnecting the same handle with other options keeps its catalog object.
TEST_F(CatalogTest, RepeatedColumnsFollowTypeOptions) {
  // The columns cover integer, real, text, undeclared, date and wide types, so that each option
  // below has something to change.
  Exec(
      "CREATE TABLE t(i INTEGER, r REAL, s TEXT, v VARCHAR(10), n, d DATE, ts TIMESTAMP, "
      "c CHAR(4), w NVARCHAR(8))");
  // Read under the default options, this is what the first option's answer has to differ from.
  ASSERT_EQ(Columns("%", "%"), SQL_SUCCESS);
  TRows Before = Rows();
  // Each changes some row of the answer before it.
  const char* Options[] = {";IntegerAsBigInt=True", ";RealAsDouble=False", ";UnknownAsString=False",
                           ";StringTypes=Unicode", ""};
  for (const char* O : Options) {
    // The fixture's handle is connected anew and has answered the same question under other
    // options before; FreshColumns uses a handle that never has.
    ConnectWith(O);
    const TRows Fresh = FreshColumns(O);
    // This guards the test itself: if an option changed nothing, the comparisons below would pass
    // even with an answer left over from the options before.
    EXPECT_NE(Fresh, Before) << O << ": the option shapes no row";
    Before = Fresh;
    for (int Repeat = 0; Repeat < 2; ++Repeat) {
      ASSERT_EQ(Columns("%", "%"), SQL_SUCCESS) << O;
      EXPECT_EQ(Rows(), Fresh) << O;
    }
  }
}

// Statement options that shape the answer: SQL_ATTR_METADATA_ID (names as identifiers, not
// patterns) and SQL_ATTR_MAX_ROWS, alternating on two statements of one connection.
TEST_F(CatalogTest, RepeatedColumnsFollowStatementOptions) {
  // The two table names differ only at the underscore, so they show whether it was read as a
  // wildcard or as a character.
  Exec("CREATE TABLE t_1(a INTEGER, b INTEGER)");
  Exec("CREATE TABLE tx1(a INTEGER, c INTEGER)");
  SQLHSTMT Other = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttrExport(Other, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE)),
            SQL_SUCCESS);
  // "table.column" of each row.
  auto Names = [&](SQLHSTMT S, const char* Table, const char* Column) {
    // Catalog and schema are given as strings because a statement in identifier mode may refuse
    // null ones.
    EXPECT_EQ(ColumnsExport(S, Arg("main"), SQL_NTS, Arg(""), SQL_NTS, Arg(Table), SQL_NTS,
                            Arg(Column), SQL_NTS),
              SQL_SUCCESS);
    std::vector<std::string> Result;
    for (const auto& Row : RowsOf(S)) Result.push_back(Row.at(2) + "." + Row.at(3));
    return Result;
  };
  using TNames = std::vector<std::string>;
  struct TCase {
    const char* Table;
    const char* Column;
    TNames Patterns, Identifiers;  // METADATA_ID off, on
  };
  // As an identifier "t\_1" contains the backslash and "%" is a plain name, so neither finds a
  // table. "T_1" finds t_1 by ignoring case, and as a pattern it also finds tx1, unless the column
  // B, which only t_1 has, narrows it.
  const TCase Cases[] = {
      {"t_1", "a", {"t_1.a", "tx1.a"}, {"t_1.a"}},
      {"t\\_1", "a", {"t_1.a"}, {}},
      {"%", "a", {"t_1.a", "tx1.a"}, {}},
      {"T_1", "%", {"t_1.a", "t_1.b", "tx1.a", "tx1.c"}, {}},
      {"T_1", "B", {"t_1.b"}, {"t_1.b"}},
  };
  // The two statements alternate with identical arguments, so an answer kept for one mode and
  // given to the other would fail at once; the second round repeats the questions.
  for (int Repeat = 0; Repeat < 2; ++Repeat)
    for (const TCase& C : Cases) {
      EXPECT_EQ(Names(Stmt, C.Table, C.Column), C.Patterns) << C.Table << " " << C.Column;
      EXPECT_EQ(Names(Other, C.Table, C.Column), C.Identifiers) << C.Table << " " << C.Column;
    }
  // Both statements now read names as patterns, which leaves the row limit as their only
  // difference.
  ASSERT_EQ(SetStmtAttrExport(Other, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_FALSE)),
            SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttrExport(Other, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(2)),
            SQL_SUCCESS);
  for (int Repeat = 0; Repeat < 2; ++Repeat) {
    // Stmt must get all four rows even though Other has asked the same with a limit of two, and
    // the other way round.
    EXPECT_EQ(Names(Stmt, "%", "%"), TNames({"t_1.a", "t_1.b", "tx1.a", "tx1.c"}));
    EXPECT_EQ(Names(Other, "%", "%"), TNames({"t_1.a", "t_1.b"}));
  }
  FreeHandle(SQL_HANDLE_STMT, Other);
}

// One connection's statements on two threads: SQLColumns on one while the other alters the
// table; every answer is whole, none older than the one before it.
TEST_F(CatalogTest, ColumnsWhileAnotherStatementAltersTheTable) {
  Exec("CREATE TABLE t(a INTEGER)");
  SQLHSTMT Other = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  constexpr int cAdded = 30;
  // Done is set once the last ALTER has returned. Wrong is counted by both threads and checked
  // after the join, in place of assertions inside the worker.
  std::atomic<bool> Done{false};
  std::atomic<int> Wrong{0};
  std::thread Alter([&] {
    for (int I = 0; I < cAdded; ++I) {
      const std::string SQL = "ALTER TABLE t ADD COLUMN c" + std::to_string(I) + " TEXT";
      if (ExecDirectExport(Other, Text(SQL), SQL_NTS) != SQL_SUCCESS) ++Wrong;
      CloseCursorExport(Other);
    }
    Done = true;
  });
  size_t Last = 0;
  for (bool Final = false; !Final;) {
    // The flag is read before the question is asked. If it is set, the changes are complete and
    // this last answer must show them all; read afterwards, the loop could end on an older answer.
    Final = Done.load();
    if (Columns("t") != SQL_SUCCESS) ++Wrong;
    const size_t Count = Rows().size();
    // The table starts with one column and gains 30, so a count lies between 1 and 31 and never
    // falls.
    if (Count < Last || Count < 1 || Count > cAdded + 1) ++Wrong;
    Last = Count;
  }
  Alter.join();
  // 31 columns in the last answer: the first one and the 30 added.
  EXPECT_EQ(Last, static_cast<size_t>(cAdded + 1));
  EXPECT_EQ(Wrong.load(), 0);
  FreeHandle(SQL_HANDLE_STMT, Other);
}

// Two statements of one connection ask for the columns of other tables on two threads: the
// connection's kept answers serve both, each whole and of its own table.
TEST_F(CatalogTest, ColumnsOfTwoTablesOnTwoThreads) {
  Sample();
  SQLHSTMT Other = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  std::atomic<int> Wrong{0};
  // Each thread has its own statement, so what they share is the connection and the answers kept
  // with it.
  auto Work = [&](SQLHSTMT S, const char* Table, size_t Expected) {
    for (int I = 0; I < 50; ++I) {
      if (ColumnsExport(S, nullptr, 0, nullptr, 0, Arg(Table), SQL_NTS, nullptr, 0) !=
          SQL_SUCCESS) {
        ++Wrong;
        // After a failed call there is no result to read, so the round is counted as wrong and
        // left.
        continue;
      }
      const TRows R = RowsOf(S);
      // The number of rows shows that the answer is whole, the table name in each that it belongs
      // to the table asked for.
      if (R.size() != Expected ||
          std::any_of(R.begin(), R.end(), [&](const auto& Row) { return Row.at(2) != Table; }))
        ++Wrong;
    }
  };
  // Table t has five columns and p two, so an exchanged answer is wrong in its count as well as in
  // its names.
  std::thread A(Work, Stmt, "t", 5), B(Work, Other, "p", 2);
  A.join();
  B.join();
  EXPECT_EQ(Wrong.load(), 0);
  FreeHandle(SQL_HANDLE_STMT, Other);
}

// The catalog object of a connection holds the result being built: statements of one
// connection on two threads each get their own, whole answers.
TEST_F(CatalogTest, TwoStatementsOfOneConnectionOnTwoThreads) {
  Sample();
  SQLHSTMT Other = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  ASSERT_EQ(GetTypeInfoExport(Stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  // Counted before the threads start, so the expected number comes from a call that nothing could
  // disturb.
  const int Types = static_cast<int>(Rows().size());
  std::atomic<int> Wrong{0};
  auto Work = [&](SQLHSTMT S, bool Columns) {
    for (int I = 0; I < 50; ++I) {
      const SQLRETURN Rc =
          Columns ? ColumnsExport(S, nullptr, 0, nullptr, 0, Arg("t"), SQL_NTS, nullptr, 0)
                  : GetTypeInfoExport(S, SQL_ALL_TYPES);
      // The rows are counted without reading values; a result mixed up with the other thread's
      // would show in the count.
      int Count = 0;
      while (Rc == SQL_SUCCESS && FetchExport(S) == SQL_SUCCESS) ++Count;
      CloseCursorExport(S);
      if (Rc != SQL_SUCCESS || Count != (Columns ? 5 : Types)) ++Wrong;
    }
  };
  // One thread asks for columns and the other for types, so the shared catalog object has to build
  // two different kinds of result in turn.
  std::thread A(Work, Stmt, true), B(Work, Other, false);
  A.join();
  B.join();
  EXPECT_EQ(Wrong.load(), 0);
  FreeHandle(SQL_HANDLE_STMT, Other);
}

}  // namespace
}  // namespace tvx::test
