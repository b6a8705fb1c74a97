// The loader's INSERT, the catalog's restriction conditions and the loader's table query run
// by an independent SQLite (Debian's Python sqlite3 module) on a scratch database.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "access/QVAccessMetaData.h"
#include "common/TestTools.h"
#include "tests/access/AccessFakes.h"
#include "tests/access/LoaderFakes.h"

namespace tvx {
namespace {

using test::TFakeConnection;
using test::TFakeRecordSet;

// Input lines: "insert <sql hex> <value>...", "readback", "where <condition hex>",
// "query <sql hex>"; values are "n:" (null), "i:", "t:" or "b:" with the hex of the integer
// text, the UTF-8 text or the bytes. Output lines use the same value form.
const char* const cRunner = R"PY(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
con.execute('CREATE TABLE "my table" (ID INTEGER, NAME TEXT, DATA BLOB)')
con.execute('CREATE TABLE t (name TEXT)')
con.execute('CREATE TABLE u (x)')
for n in ["O'Brien", "Quoted", None, "other", "a'; DROP TABLE u; --"]:
    con.execute('INSERT INTO t VALUES (?)', (n,))
def dec(tok):
    k, h = tok.split(':')
    b = bytes.fromhex(h)
    return None if k == 'n' else int(b.decode()) if k == 'i' else b.decode() if k == 't' else b
def enc(v):
    if v is None: return 'n:'
    if isinstance(v, int): return 'i:' + str(v).encode().hex()
    if isinstance(v, str): return 't:' + v.encode().hex()
    return 'b:' + bytes(v).hex()
for line in sys.stdin.read().split('\n'):
    if not line: continue
    cmd, _, rest = line.partition(' ')
    if cmd == 'insert':
        parts = rest.split(' ')
        con.execute(bytes.fromhex(parts[0]).decode(), [dec(t) for t in parts[1:]])
    elif cmd == 'readback':
        for r in con.execute('SELECT ID, NAME, DATA FROM "my table" ORDER BY rowid'):
            print('row ' + ' '.join(enc(v) for v in r))
    elif cmd == 'where':
        rows = con.execute('SELECT name FROM t WHERE ' + bytes.fromhex(rest).decode()).fetchall()
        print('where ' + ' '.join(enc(r[0]) for r in rows))
    elif cmd == 'query':
        try:
            cur = con.execute(bytes.fromhex(rest).decode())
            print('query ok ' + ','.join(d[0] for d in cur.description))
        except sqlite3.Error:
            print('query error')
print('tables ' + ','.join(r[0] for r in con.execute(
    "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")))
)PY";

std::string Token(const Variant& V) {
  if (V.IsNull()) return "n:";
  if (V.IsByteArray()) {
    const std::vector<uint8_t> bytes = V.AsBytes();
    return "b:" + test::ToHex(std::span<const uint8_t>(bytes));
  }
  if (V.IsOrdinal()) return "i:" + test::ToHex(V.AsString());
  return "t:" + test::ToHex(V.AsString());
}

std::string TextToken(std::string_view Text) { return "t:" + test::ToHex(Text); }

std::vector<std::string> RunInSQLite(const std::string& Input) {
  test::TTempDir dir;
  const test::TCommandResult r =
      test::RunCommandWithInput(test::DebianPython() + " -c " + test::ShellQuote(cRunner) + " " +
                                    test::ShellQuote((dir / "load.db").string()) + " 2>&1",
                                Input);
  std::vector<std::string> lines;
  std::istringstream in(r.Output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The loader's table query as the record set received it.
class TQueryRecordSet : public TFakeRecordSet {
 public:
  explicit TQueryRecordSet(TCreateKey Key) : TFakeRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TQueryRecordSet>(); }
  static std::vector<std::string>& Queries() {
    static std::vector<std::string> queries;
    return queries;
  }
  void InternalOpen(bool KeepFields) override {
    Queries().push_back(GetSQL());
    TFakeRecordSet::InternalOpen(KeepFields);
  }
};

class TQueryConnection : public TFakeConnection {
 public:
  static Owned<TQueryConnection> Create() { return Constructed(new TQueryConnection()); }
  const TQVRecordSetClass& GetRecordSetClass() const override {
    return TQVRecordSetClassOf<TQueryRecordSet>::Instance();
  }

 protected:
  TQueryConnection() = default;
};

class TConditionMetaData : public TQVMetaData {
 public:
  static Owned<TConditionMetaData> Create() { return Constructed(new TConditionMetaData()); }
  Owned<TQVRecordSet> CreateRecordSet() override { return TFakeRecordSet::Create(); }
  TMemData& GetTables(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetColumns(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetProcedures(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetProcedureParameters(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetIndexes(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetIndexColumns(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetConstraints(const TStrValueStringList&) override { RaiseUnsupportedKind(); }

 private:
  TConditionMetaData() = default;
};

TEST(LoaderCrosscheck, InsertConditionsAndTableQueryRunInSQLite) {
  if (!test::HavePythonModule("sqlite3"))
    GTEST_SKIP() << "Debian's /usr/bin/python3 with sqlite3 is not installed";
  std::string input;

  // The loader's statement with the values of three rows: a NULL, a blob, a carried row.
  Owned<TQVLoader> loader = test::TTestLoader::Create();
  auto& recording = static_cast<test::TTestLoader&>(*loader);
  loader->TableName = "my table";
  loader->SetProp(prQuoteNames, Variant(true));
  test::AddLoaderColumn(*loader, "ID", fdtInt32);
  test::AddLoaderColumn(*loader, "NAME", fdtString, 20);
  test::AddLoaderColumn(*loader, "DATA", fdtBlob);
  loader->Prepare();
  auto* blob = new TBlob();
  blob->SetAsString(std::string("\x00\x01\xff zero", 8));
  Variant ref;
  blob->GetAsVariant(ref);
  loader->PutColumnData(0, 1, Variant(1));
  loader->PutColumnData(1, 1, Variant("O'Brien; --"));
  loader->PutColumnData(2, 1, ref);
  blob->Release();
  loader->PutColumnData(0, 2, Variant(2));
  loader->PutColumnData(0, 3, Variant(3));
  loader->PutColumnData(1, 3, Variant("\xc3\xa9t\xc3\xa9"));
  loader->Flush();
  const std::string sql = recording.Cmd().GetSQL();
  std::vector<std::string> expectedRows;
  for (const std::vector<Variant>& row : recording.Cmd().Executed) {
    std::string line = "insert " + test::ToHex(sql);
    std::string back = "row";
    for (const Variant& v : row) {
      line += " " + Token(v);
      back += " " + Token(v);
    }
    input += line + "\n";
    expectedRows.push_back(back);
  }
  ASSERT_EQ(expectedRows.size(), 3u);
  EXPECT_NE(expectedRows[1].find("n:"), std::string::npos);
  input += "readback\n";

  // Restriction conditions after "SELECT name FROM t WHERE ".
  Owned<TConditionMetaData> meta = TConditionMetaData::Create();
  struct TCondition {
    const char* Value;
    bool AllowNull;
    std::string Expected;
  };
  const TCondition conditions[] = {
      {"O'Brien", false, "where " + TextToken("O'Brien")},
      {"\"Quoted\"", false, "where " + TextToken("Quoted")},
      {"", true, "where n:"},
      {"a'; DROP TABLE u; --", false, "where " + TextToken("a'; DROP TABLE u; --")},
      {"nobody", false, "where "},
  };
  std::vector<std::string> expectedWhere;
  for (const TCondition& c : conditions) {
    std::string where;
    meta->AddRestrictionCondition(where, "name", c.Value, c.AllowNull);
    input += "where " + test::ToHex(where) + "\n";
    expectedWhere.push_back(c.Expected);
  }

  // The loader's table query, for a name with a blank and for one that tries other SQL.
  Owned<TQueryConnection> conn = TQueryConnection::Create();
  TQueryRecordSet::Queries().clear();
  for (const char* table : {"my table", "t WHERE 0 UNION SELECT sql FROM sqlite_master --"}) {
    Owned<TQVLoader> columns = test::TTestLoader::Create();
    columns->SetConnection(conn.get());
    columns->TableName = table;
    columns->CreateColumnsFromTable();
  }
  ASSERT_EQ(TQueryRecordSet::Queries().size(), 2u);
  for (const std::string& query : TQueryRecordSet::Queries())
    input += "query " + test::ToHex(query) + "\n";

  const std::vector<std::string> lines = RunInSQLite(input);
  std::vector<std::string> expected = expectedRows;
  expected.insert(expected.end(), expectedWhere.begin(), expectedWhere.end());
  expected.push_back("query ok ID,NAME,DATA");
  expected.push_back("query error");
  expected.push_back("tables my table,t,u");
  EXPECT_EQ(lines, expected) << "SQL: " << sql;
}

}  // namespace
}  // namespace tvx
