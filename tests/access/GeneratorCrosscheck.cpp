// The generator's statements run by an independent SQLite (Debian's Python sqlite3 module) on a
// scratch table T: each prepares, binds exactly its marker count (values taken by position from
// the marker records), changes or returns exactly the rows it should.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "tests/access/GeneratorFixture.h"

namespace tvx::test {
namespace {

// Each input line: hex of the SQL, a blank, hex of a JSON list of values. Each output line:
// the value counts that bound | rows changed | the rows as JSON | the result's column names.
// Every statement runs in a transaction that is rolled back, so all see the same table.
const char* const cRunner = R"PY(
import json, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute('CREATE TABLE T (A INTEGER, B TEXT)')
con.executemany('INSERT INTO T VALUES (?, ?)', [(1, 'x'), (2, 'y'), (3, 'z')])
for line in sys.stdin.read().split('\n'):
    if not line: continue
    sql, vals = line.split(' ')
    sql = bytes.fromhex(sql).decode('utf-8')
    vals = json.loads(bytes.fromhex(vals).decode('utf-8'))
    ok = []
    for n in range(max(len(vals) - 1, 0), len(vals) + 2):
        con.execute('BEGIN')
        try:
            con.execute(sql, (vals + [0])[:n]).fetchall()
            ok.append(str(n))
        except sqlite3.Error:
            pass
        con.execute('ROLLBACK')
    con.execute('BEGIN')
    before = con.total_changes
    cur = con.execute(sql, vals)
    rows = cur.fetchall()
    cols = [d[0] for d in cur.description] if cur.description else []
    changes = con.total_changes - before
    con.execute('ROLLBACK')
    print('%s|%d|%s|%s' % (','.join(ok), changes, json.dumps(rows), ','.join(cols)))
)PY";

std::string Json(const Variant& V) {
  if (V.IsNull()) return "null";
  if (V.VarType() == varInteger || V.VarType() == varInt64) return V.AsString();
  return "\"" + V.AsString() + "\"";
}

struct TStatement {
  std::string SQL;
  std::vector<Variant> Values;
  std::string Expected;
};

// The values of a row statement's markers, by position, from the fixture's buffers.
std::vector<Variant> MarkerValues(TGeneratorFixture& X) {
  std::vector<Variant> Values;
  for (int32_t i = 0; i < X.Info.Count(); ++i) {
    const TDAParamInfo* P = X.Info.GetItem(i);
    Variant V;
    X.RS.GetFieldAsVariant(P->FieldDesc, P->Old ? X.OldBuf : X.NewBuf, V);
    Values.push_back(V);
  }
  return Values;
}

TEST(GeneratorCrosscheck, StatementsRunOnSQLite) {
  if (!HavePythonModule("sqlite3"))
    GTEST_SKIP() << "Debian's /usr/bin/python3 with sqlite3 is not installed";
  std::vector<TStatement> Statements;
  const auto Row = [&](TGeneratorFixture& X, _TStatementType Type, bool ModifiedOnly,
                       const std::string& Expected) {
    const std::string SQL = X.Generate(Type, ModifiedOnly);
    Statements.push_back({SQL, MarkerValues(X), Expected});
  };

  TGeneratorFixture X;
  X.Put("A", Variant(4));
  X.Put("B", Variant(std::string("w")));
  Row(X, _stInsert, false, "2|1|[]|");
  X.Put("A", Variant(2));
  X.Put("B", Variant(std::string("y")));
  X.RS.PutFieldAsVariant(X.F("B"), X.NewBuf, Variant(std::string("q")));
  Row(X, _stUpdate, false, "3|1|[]|");
  Row(X, _stUpdate, true, "2|1|[]|");
  Row(X, _stDelete, false, "1|1|[]|");
  Row(X, _stRefresh, false, "1|0|[[2, \"y\"]]|_0,_1");
  X.Service.FinalSQL = "SELECT A, B FROM T WHERE B > 'a'";
  X.Service.BaseSQL = X.Service.FinalSQL;
  Row(X, _stRefreshQuick, false, "1|0|[[2, \"y\"]]|A,B");
  Row(X, _stRefreshCheckDeleted, false, "0|0|[[1], [2], [3]]|A");
  Row(X, _stRecCount, false, "0|0|[[3]]|COUNT(*)");
  X.RS.SetProp(prRecordSetFlag81, Variant(true));
  Row(X, _stRefresh, false, "1|0|[[2, \"y\"]]|A,B");
  X.RS.SetProp(prRecordSetFlag81, Variant(false));

  std::string SQL;
  X.Generator->GenerateTableSQL(SQL, "T", "A DESC");
  Statements.push_back({SQL, {}, "0|0|[[3, \"z\"], [2, \"y\"], [1, \"x\"]]|A,B"});
  X.RS.SavedSQL = "SELECT A, B FROM T";
  X.Generator->GenerateEmptyResultSQL(SQL);
  Statements.push_back({SQL, {}, "0|0|[]|A,B"});
  X.Generator->GenerateSmartFetchKeyOnlySQL(SQL, {});
  Statements.push_back({SQL, {}, "0|0|[[1], [2], [3]]|A"});

  // Key values of rows 1 and 3, in a query with user markers before and behind the condition.
  struct TKeyQuery {
    const char* Query;
    std::vector<Variant> UserValues;
    const char* Expected;
  };
  const TKeyQuery Queries[] = {
      {"SELECT A, B FROM T", {}, "2|0|[[1, \"x\"], [3, \"z\"]]|A,B"},
      {"SELECT A, B FROM T WHERE B <> ? GROUP BY A, B HAVING COUNT(*) > ?",
       {Variant(std::string("none")), Variant(0)},
       "4|0|[[1, \"x\"], [3, \"z\"]]|A,B"},
  };
  for (const TKeyQuery& Q : Queries) {
    TGeneratorFixture K;
    for (int Key : {1, 3}) {
      uint8_t* Buf = K.RS.AllocRecBuf();
      std::memset(Buf, 0, static_cast<size_t>(K.RS.Layout.RecordSize));
      K.RS.InitRecord(Buf);
      K.RS.PutFieldAsVariant(K.F("A"), Buf, Variant(Key));
      K.RS.AppendRecord(Buf);
      TData::FreeRecBuf(Buf);
    }
    TQVCommand& Cmd = *K.RS.GetCommand();
    Cmd.SetSQL(Q.Query);
    for (size_t i = 0; i < Q.UserValues.size(); ++i)
      Cmd.Params.GetItem(static_cast<int32_t>(i))->SetValue(Q.UserValues[i]);
    TSmartFetchInfo Info;
    K.RS.GetKeyFieldDescs(Info.KeyFieldDescs);
    Info.ParamsInfo.Assign(Cmd.ParamsInfo);
    K.Generator->GenerateSmartFetchDataSQL(Cmd.FinalSQL, Info);
    TDAParamsInfo Markers;
    K.Generator->GenerateKeyValuesCondition(SQL, Info, Markers, K.RS.GetFirstItem(), 2);
    std::vector<Variant> Values;
    for (int32_t i = 0; i < Cmd.Params.Count(); ++i)
      Values.push_back(Cmd.Params.GetItem(i)->GetValue());
    Statements.push_back({SQL, Values, Q.Expected});
  }

  std::string Input;
  for (const TStatement& S : Statements) {
    std::string List = "[";
    for (size_t i = 0; i < S.Values.size(); ++i) List += (i ? ", " : "") + Json(S.Values[i]);
    Input += ToHex(S.SQL) + " " + ToHex(List + "]") + "\n";
  }
  TTempDir Dir;
  const TCommandResult R = RunCommandWithInput(DebianPython() + " -c " + ShellQuote(cRunner) + " " +
                                                   ShellQuote((Dir / "gen.db").string()) + " 2>&1",
                                               Input);
  ASSERT_EQ(R.ExitCode, 0) << R.Output;
  std::istringstream In(R.Output);
  for (const TStatement& S : Statements) {
    SCOPED_TRACE(S.SQL);
    std::string Line;
    std::getline(In, Line);
    EXPECT_EQ(Line, S.Expected);
  }
}

}  // namespace
}  // namespace tvx::test
