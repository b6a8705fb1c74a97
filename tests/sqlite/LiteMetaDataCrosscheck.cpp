// The Columns and foreign-key answers against the sqlite3 shell's own pragmas on the same file.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sqlite/LiteMetaData.h"
#include "tests/common/TestTools.h"
#include "tests/sqlite/LiteTestDbConnection.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

std::string Text(const Variant& V) { return V.IsNull() || V.IsEmpty() ? "" : V.AsString(); }

// The rows of a store, each as its fields (numbers from 1) joined by '|'.
std::vector<std::string> Lines(TMemData& Data, const std::vector<int32_t>& Fields) {
  std::vector<std::string> lines;
  TDataHelper helper(Data);
  helper.AllocBuffer();
  while (helper.NextRecord()) {
    std::string line;
    for (int32_t f : Fields) {
      Variant v;
      helper.GetFieldValue(v, f);
      line += (line.empty() ? "" : "|") + Text(v);
    }
    lines.push_back(line);
  }
  return lines;
}

class LiteMetaDataCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sqlite3")) GTEST_SKIP() << "the sqlite3 shell is missing";
    Path = TempDbPath("tvx_litemetax");
    Conn = OpenDbConnection(Path);
    Meta = Conn->GetMetaDataClass().Create();
  }
  void TearDown() override {
    Meta.reset();
    if (Conn && Conn->Connected) Conn->Disconnect();
    fs::remove(Path);
  }
  std::vector<std::string> Shell(const std::string& SQL) {
    const TCommandResult r = RunCommand("sqlite3 " + ShellQuote(Path) + " " + ShellQuote(SQL));
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::string> lines;
    std::istringstream in(r.Output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  TMemData& Ask(const char* Kind, const std::string& Table) {
    TStrValueStringList restrictions;
    restrictions.Add("TABLE_NAME", Table);
    return Meta->GetMetaData(Conn.get(), nullptr, Kind, restrictions);
  }

  std::string Path;
  Owned<TLiteDbConnection> Conn;
  Owned<TQVMetaData> Meta;
};

TEST_F(LiteMetaDataCrosscheck, ColumnsMatchTableInfo) {
  Conn->ExecSQL(
      "CREATE TABLE t (id INTEGER, d DECIMAL(10,2) NOT NULL DEFAULT 1.5, "
      "v VARCHAR(30) DEFAULT 'x''y', plain, n NUMERIC(5) DEFAULT (1 + 2), "
      "ts TIMESTAMP DEFAULT CURRENT_TIMESTAMP, k TEXT NOT NULL, PRIMARY KEY (id, k))");
  // The shell: cid|name|type|notnull|dflt_value|pk. Ours, rebuilt into that form.
  std::vector<std::string> ours;
  TDataHelper helper(Ask("Columns", "t"));
  helper.AllocBuffer();
  while (helper.NextRecord()) {
    Variant v[13];
    for (int32_t f = 1; f <= 12; ++f) helper.GetFieldValue(v[f], f);
    std::string type = Text(v[6]);
    if (!v[8].IsNull())
      type += "(" + Text(v[8]) + "," + Text(v[9]) + ")";
    else if (!v[7].IsNull())
      type += "(" + Text(v[7]) + ")";
    ours.push_back(std::to_string(v[5].AsInteger() - 1) + "|" + Text(v[4]) + "|" + type + "|" +
                   std::to_string(1 - v[10].AsInteger()) + "|" + Text(v[11]) + "|" + Text(v[12]));
  }
  EXPECT_EQ(ours, Shell("PRAGMA table_info(t)"));
}

TEST_F(LiteMetaDataCrosscheck, ForeignKeyColumnsMatchForeignKeyList) {
  Conn->ExecSQL("CREATE TABLE p (a, b, c, PRIMARY KEY (a, b), UNIQUE (c))");
  Conn->ExecSQL(
      "CREATE TABLE t (x, y, z, FOREIGN KEY (x, y) REFERENCES p(a, b), "
      "FOREIGN KEY (z) REFERENCES p(c))");
  // The shell: id|seq|table|from|to|...; ours: name|column|position.
  std::vector<std::string> expected;
  for (const std::string& line :
       Shell("SELECT id, seq, \"from\" FROM pragma_foreign_key_list('t')")) {
    const size_t a = line.find('|'), b = line.find('|', a + 1);
    expected.push_back("fk_t_" + line.substr(0, a) + "|" + line.substr(b + 1) + "|" +
                       std::to_string(std::stoi(line.substr(a + 1, b - a - 1)) + 1));
  }
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(Lines(Ask("ConstraintColumns", "t"), {4, 5, 6}), expected);
  EXPECT_EQ(Lines(Ask("Constraints", "t"), {4, 5}),
            (std::vector<std::string>{"fk_t_0|FOREIGN KEY", "fk_t_1|FOREIGN KEY"}));
}

}  // namespace
}  // namespace tvx::test
