// The SQLite schema answers on database files of the built-in engine, the CREATE TABLE parser,
// and the record set's extended field information.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "access/QVAccessTables.h"
#include "sqlite/LiteMetaData.h"
#include "sqlite/LiteRecordSet.h"
#include "tests/sqlite/LiteTestDbConnection.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

using TMdConnection = TLiteDbConnection;

using TRows = std::vector<std::vector<std::string>>;

// Every row of a store, each field as text ("NULL" for NULL).
TRows AllRows(TMemData& Data) {
  TRows rows;
  TDataHelper helper(Data);
  helper.AllocBuffer();
  while (helper.NextRecord()) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int32_t f = 1; f <= Data.Fields->Count(); ++f) {
      Variant v;
      helper.GetFieldValue(v, f);
      row.push_back(v.IsNull() || v.IsEmpty() ? "NULL" : v.AsString());
    }
  }
  return rows;
}

// Fields Fields (1-based) of every row.
TRows Pick(const TRows& Rows, std::vector<int32_t> Fields) {
  TRows picked;
  for (const auto& row : Rows) {
    std::vector<std::string>& p = picked.emplace_back();
    for (int32_t f : Fields) p.push_back(row[static_cast<size_t>(f - 1)]);
  }
  return picked;
}

class LiteMetaData : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = TempDbPath("tvx_litemetadata");
    Conn = OpenDbConnection(Path);
    Meta = Conn->GetMetaDataClass().Create();
  }
  void TearDown() override {
    Meta.reset();
    if (Conn->Connected) Conn->Disconnect();
    fs::remove(Path);
  }
  void Exec(const std::string& SQL) { Conn->ExecSQL(SQL); }
  TRows Ask(std::string_view Kind, std::initializer_list<std::pair<const char*, std::string>> R) {
    TStrValueStringList restrictions;
    for (const auto& [key, value] : R) restrictions.Add(key, value);
    return AllRows(Meta->GetMetaData(Conn.get(), nullptr, Kind, restrictions));
  }
  void Schema() {
    Exec(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, d DECIMAL(10,2) NOT NULL DEFAULT 1.5, "
        "v VARCHAR(30), n INTEGER, UNIQUE (v))");
    Exec("CREATE INDEX t_n ON t(n DESC)");
    Exec("CREATE TABLE p (a, b, PRIMARY KEY (a, b))");
    Exec(
        "CREATE TABLE c (x, y, z, FOREIGN KEY (x, y) REFERENCES p(a, b), "
        "FOREIGN KEY (z) REFERENCES t(id))");
    Exec("CREATE VIEW vw AS SELECT id FROM t");
  }

  std::string Path;
  Owned<TMdConnection> Conn;
  Owned<TQVMetaData> Meta;
};

// ---------------------------------------------------------------------------------------------
// Parser

// "name:col,col-" per constraint (a trailing '-' marks a descending column), joined by '|'.
std::string Describe(const TTableMembers& M) {
  std::string s;
  for (const TConstraintInfo& c : M.Constraints) {
    if (!s.empty()) s += '|';
    s += c.Name + ':';
    for (size_t i = 0; i < c.Columns.size(); ++i) {
      if (i > 0) s += ',';
      s += M.Columns[static_cast<size_t>(c.Columns[i].ColumnIndex)].Name;
      if (c.Columns[i].IsDesc) s += '-';
    }
  }
  return s;
}

std::string ColumnNames(const TTableMembers& M) {
  std::string s;
  for (const TColumnInfo& c : M.Columns) s += (s.empty() ? "" : ",") + c.Name;
  return s;
}

TEST(LiteTableParser, ColumnsAndConstraints) {
  struct TCase {
    const char* SQL;
    const char* Table;
    const char* Columns;
    const char* Constraints;
  };
  const TCase cases[] = {
      {"CREATE TABLE T1 (id INTEGER PRIMARY KEY, name TEXT UNIQUE, CONSTRAINT chk CHECK (id > 0), "
       "FOREIGN KEY (name) REFERENCES other(n))",
       "T1", "id,name", "pk_t1:id|u_t1_name:name|c_t1_id:id|fk_t1_name:name"},
      {"CREATE TABLE t (a, b, PRIMARY KEY (a DESC, b))", "t", "a,b", "pk_t:a-,b"},
      {"CREATE TABLE t (a, b, UNIQUE (a, b))", "t", "a,b", "u_t_a_b:a,b"},
      {"CREATE TABLE t ([my col] INT, \"Other Col\" TEXT, PRIMARY KEY ([MY COL]), "
       "UNIQUE (\"other col\"))",
       "t", "my col,Other Col", "pk_t:my col|u_t_other col:Other Col"},
      {"CREATE TABLE t (a NUMERIC(10, 2), b TEXT UNIQUE)", "t", "a,b", "u_t_b:b"},
      {"CREATE TABLE t", "t", "", ""},
      {"CREATE TABLE t (a, b, CHECK (length(a) > 0), UNIQUE (b))", "t", "a,b", "c_t_a:a|u_t_b:b"},
      {"CREATE TABLE t (a, b, CHECK ((a + 1) * (2) > 0 AND (b)), PRIMARY KEY (a))", "t", "a,b",
       "c_t_a_b:a,b|pk_t:a"},
      {"CREATE TABLE t (a INT DEFAULT (abs(-1)) UNIQUE, b NOT NULL PRIMARY KEY)", "t", "a,b",
       "u_t_a:a|pk_t:b"},
      {"CREATE TABLE t (a, CONSTRAINT", "t", "a", ""},
      {"CREATE TABLE t (a, PRIMARY KEY (", "t", "a", "pk_t:"},
      {"CREATE TABLE t (\"a\"\"b\", UNIQUE (\"A\"\"B\"))", "t", "a\"b", "u_t_a\"b:a\"b"},
      {"CREATE TABLE t (a, b\x01, UNIQUE (a))", "t", "a,b", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    TTableMembers members;
    members.Columns.resize(3);  // emptied first
    ParseCreateTable(c.SQL, c.Table, members);
    EXPECT_EQ(ColumnNames(members), c.Columns);
    EXPECT_EQ(Describe(members), c.Constraints);
  }
}

// ---------------------------------------------------------------------------------------------
// Kinds and errors

TEST_F(LiteMetaData, KindsAndRestrictionErrors) {
  EXPECT_EQ(Pick(Ask("MetaDataKinds", {}), {1}), (TRows{{"Columns"},
                                                        {"ConstraintColumns"},
                                                        {"Constraints"},
                                                        {"IndexColumns"},
                                                        {"Indexes"},
                                                        {"MetaDataKinds"},
                                                        {"Restrictions"},
                                                        {"Tables"}}));
  for (const char* kind : {"Procedures", "procedureparameters"}) {
    try {
      Ask(kind, {});
      ADD_FAILURE() << kind;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Unsupported metadata kind");
    }
  }
  for (const char* kind :
       {"Columns", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"}) {
    SCOPED_TRACE(kind);
    try {
      Ask(kind, {{"TABLE_NAME", "  "}});
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "TABLE_NAME restriction must be set");
    }
    EXPECT_TRUE(Ask(kind, {{"TABLE_NAME", "missing"}}).empty());
  }
}

TEST_F(LiteMetaData, Tables) {
  Schema();
  Exec("CREATE TABLE \"o'brien\" (a)");
  struct TCase {
    const char* Name;
    const char* Type;
    TRows Expected;
  };
  const TCase cases[] = {
      {"", "VIEW", {{"vw", "view"}}},
      {"",
       "table,view",
       {{"c", "table"}, {"o'brien", "table"}, {"p", "table"}, {"t", "table"}, {"vw", "view"}}},
      {"", "index", {}},
      {"",
       "",
       {{"c", "table"}, {"o'brien", "table"}, {"p", "table"}, {"t", "table"}, {"vw", "view"}}},
      {"O'Brien", "", {{"o'brien", "table"}}},
      {"T", "TABLE", {{"t", "table"}}},
      {"t", "view", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + "/" + c.Type);
    const TRows rows = Ask("Tables", {{"TABLE_NAME", c.Name}, {"TABLE_TYPE", c.Type}});
    for (const auto& row : rows) EXPECT_EQ(row[0] + row[1], "NULLNULL");
    EXPECT_EQ(Pick(rows, {3, 4}), c.Expected);
  }
}

TEST_F(LiteMetaData, Columns) {
  Schema();
  // TABLE_NAME, COLUMN_NAME, POSITION, DATA_TYPE, LENGTH, PRECISION, SCALE, NULLABLE, DEFAULT,
  // PRIMARY_KEY.
  const TRows expected = {
      {"NULL", "NULL", "T", "id", "1", "INTEGER", "NULL", "NULL", "NULL", "1", "NULL", "1"},
      {"NULL", "NULL", "T", "d", "2", "DECIMAL", "NULL", "10", "2", "0", "1.5", "0"},
      {"NULL", "NULL", "T", "v", "3", "VARCHAR", "30", "NULL", "NULL", "1", "NULL", "0"},
      {"NULL", "NULL", "T", "n", "4", "INTEGER", "NULL", "NULL", "NULL", "1", "NULL", "0"},
  };
  EXPECT_EQ(Ask("Columns", {{"TABLE_NAME", "T"}}), expected);
  EXPECT_EQ(Ask("Columns", {{"TABLE_NAME", "T"}, {"COLUMN_NAME", "V"}}), TRows{expected[2]});
  EXPECT_EQ(Pick(Ask("Columns", {{"TABLE_NAME", "p"}}), {4, 12}), (TRows{{"a", "1"}, {"b", "2"}}));
}

TEST_F(LiteMetaData, IndexesAndIndexColumns) {
  Schema();
  EXPECT_EQ(Pick(Ask("Indexes", {{"TABLE_NAME", "t"}}), {3, 6, 7}),
            (TRows{{"t", "t_n", "0"}, {"t", "sqlite_autoindex_t_1", "1"}}));
  EXPECT_EQ(Pick(Ask("Indexes", {{"TABLE_NAME", "t"}, {"INDEX_NAME", "t_n"}}), {6}),
            TRows{{"t_n"}});
  struct TCase {
    const char* Unique;
    TRows Expected;
  };
  const TCase cases[] = {
      {"1", {{"sqlite_autoindex_t_1", "v", "1", "ASC"}}},
      {"", {{"t_n", "n", "1", "ASC"}, {"sqlite_autoindex_t_1", "v", "1", "ASC"}}},
      {"0", {{"t_n", "n", "1", "ASC"}, {"sqlite_autoindex_t_1", "v", "1", "ASC"}}},
      {"2", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Unique);
    EXPECT_EQ(Pick(Ask("IndexColumns", {{"TABLE_NAME", "t"}, {"UNIQUE", c.Unique}}), {6, 7, 8, 9}),
              c.Expected);
  }
  EXPECT_EQ(
      Pick(Ask("IndexColumns", {{"TABLE_NAME", "p"}}), {3, 6, 7, 8}),
      (TRows{{"p", "sqlite_autoindex_p_1", "a", "1"}, {"p", "sqlite_autoindex_p_1", "b", "2"}}));
}

TEST_F(LiteMetaData, ConstraintsAndTheirColumns) {
  Schema();
  EXPECT_EQ(Pick(Ask("Constraints", {{"TABLE_NAME", "t"}}), {3, 4, 5}),
            (TRows{{"t", "pk_t", "PRIMARY KEY"}, {"t", "u_t_v", "UNIQUE"}}));
  EXPECT_EQ(Pick(Ask("Constraints", {{"TABLE_NAME", "c"}}), {3, 4, 5}),
            (TRows{{"c", "fk_c_0", "FOREIGN KEY"}, {"c", "fk_c_1", "FOREIGN KEY"}}));
  // The pragma numbers the keys from the last one declared.
  EXPECT_EQ(Pick(Ask("ConstraintColumns", {{"TABLE_NAME", "c"}}), {4, 5, 6}),
            (TRows{{"fk_c_0", "z", "1"}, {"fk_c_1", "x", "1"}, {"fk_c_1", "y", "2"}}));
  EXPECT_EQ(
      Pick(Ask("ConstraintColumns", {{"TABLE_NAME", "c"}, {"CONSTRAINT_NAME", "FK_C_1"}}), {5, 6}),
      (TRows{{"x", "1"}, {"y", "2"}}));
  EXPECT_EQ(Pick(Ask("ConstraintColumns", {{"TABLE_NAME", "p"}}), {3, 4, 5, 6}),
            (TRows{{"p", "pk_p", "a", "1"}, {"p", "pk_p", "b", "2"}}));
}

// Names from a database file or a caller are bound, never pasted into SQL; non-ASCII letters
// keep their case, as the engine compares names by ASCII case only.
TEST_F(LiteMetaData, HostileAndNonAsciiNames) {
  Exec("CREATE TABLE u (k)");
  const std::string hostile = "t]); DROP TABLE u; --";
  const std::string names[] = {hostile, "o'x", "Äpfel"};
  for (const std::string& name : names) {
    std::string quoted = "\"" + name + "\"";
    Exec("CREATE TABLE " + quoted + " (a INTEGER PRIMARY KEY, b TEXT UNIQUE, " +
         "CHECK (length(b) > 0), FOREIGN KEY (a) REFERENCES u(k))");
  }
  Exec("CREATE INDEX \"x]y\" ON \"" + hostile + "\" (b)");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Pick(Ask("Tables", {{"TABLE_NAME", name}}), {3}), TRows{{name}});
    EXPECT_EQ(Pick(Ask("Columns", {{"TABLE_NAME", name}}), {3, 4}),
              (TRows{{name, "a"}, {name, "b"}}));
    const TRows indexes = Pick(Ask("Indexes", {{"TABLE_NAME", name}}), {6});
    EXPECT_EQ(indexes.size(), name == hostile ? 2u : 1u);
    EXPECT_EQ(Pick(Ask("IndexColumns", {{"TABLE_NAME", name}, {"UNIQUE", "1"}}), {7}),
              TRows{{"b"}});
    EXPECT_EQ(Pick(Ask("Constraints", {{"TABLE_NAME", name}}), {5}),
              (TRows{{"PRIMARY KEY"}, {"UNIQUE"}, {"CHECK"}, {"FOREIGN KEY"}}));
    EXPECT_EQ(Ask("ConstraintColumns", {{"TABLE_NAME", name}}).size(), 4u);
  }
  EXPECT_EQ(Pick(Ask("IndexColumns", {{"TABLE_NAME", hostile}, {"INDEX_NAME", "x]y"}}), {6, 7}),
            (TRows{{"x]y", "b"}}));
  // Non-ASCII letters are not folded: "äpfel" names no table.
  EXPECT_TRUE(Ask("Columns", {{"TABLE_NAME", "äpfel"}}).empty());
  EXPECT_EQ(Pick(Ask("Tables", {{"TABLE_NAME", "u"}}), {3}), TRows{{"u"}});
}

// ---------------------------------------------------------------------------------------------
// Extended field information

struct TParsedQuery {
  Owned<TQVTablesInfo> Tables =
      TQVTablesInfo::Create(TQVTableInfoClassOf<TSQLiteTableInfo>::Instance());
  Owned<TQVColumnsInfo> Columns = TQVColumnsInfo::Create();
  TParsedQuery(const std::string& SQL, TSQLiteConnection& Conn) {
    Conn.GetSQLInfo().ParseTablesInfo(SQL, *Tables);
    Conn.GetSQLInfo().ParseColumnsInfo(SQL, *Columns);
  }
  // "name@table=default" per entry.
  std::string Text() const {
    std::string s;
    for (const auto& c : *Columns) {
      if (!s.empty()) s += ' ';
      s += c->Name + "@" +
           (c->TableIndex < 0 ? std::string("-") : Tables->Items(c->TableIndex)->GetTableName());
      if (!c->DefaultValue.empty()) s += "=" + c->DefaultValue;
    }
    return s;
  }
};

TEST_F(LiteMetaData, ExtFieldsInfo) {
  Exec("CREATE TABLE a (id INTEGER PRIMARY KEY, x TEXT DEFAULT 'dx', y INT DEFAULT 7)");
  Exec("CREATE TABLE b (bid INTEGER, w REAL DEFAULT 2.5)");
  Owned<TQVRecordSet> owned = TSQLiteRecordSet::Create();
  auto& rs = static_cast<TSQLiteRecordSet&>(*owned);
  rs.SetConnection(Conn.get());

  TParsedQuery star("SELECT * FROM a", *Conn);
  rs.UpdatingTableInfo = star.Tables->Items(0);
  rs.SetProp(prDefaultValues, Variant(true));
  rs.FillExtFieldsInfo(*star.Tables, *star.Columns);
  EXPECT_EQ(star.Text(), "*@- id@a x@a='dx' y@a=7");

  TParsedQuery named("SELECT y, X FROM a", *Conn);
  rs.UpdatingTableInfo = named.Tables->Items(0);
  rs.FillExtFieldsInfo(*named.Tables, *named.Columns);
  EXPECT_EQ(named.Text(), "y@a=7 X@a='dx'");

  // Without the option only the updating table is looked at; with it every table of a join.
  rs.SetProp(prDefaultValues, Variant(false));
  for (int32_t all : {0, 1}) {
    SCOPED_TRACE(all);
    TParsedQuery join("SELECT *, b.*, w FROM a JOIN b ON b.bid = a.id", *Conn);
    rs.UpdatingTableInfo = join.Tables->Items(0);
    rs.SetProp(prAllTablesFieldsInfo, Variant(all));
    rs.FillExtFieldsInfo(*join.Tables, *join.Columns);
    EXPECT_EQ(join.Text(),
              all ? "*@- id@a x@a y@a bid@b w@b *@- bid@b w@b w@b" : "*@- id@a x@a y@a *@- w@-");
  }
}

}  // namespace
}  // namespace tvx::test
