// The command's final SQL prepared by an independent SQLite (Debian's Python sqlite3 module):
// binding N values succeeds exactly when N is the number of marker records.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "access/QVAccessCommand.h"
#include "common/TestTools.h"

namespace tvx {
namespace {

class TScanCommand : public TQVCommand {
 public:
  static Owned<TQVCommand> Create() { return Constructed(new TScanCommand()); }
  static const TParserClass* StaticParserClass() { return &TParserClassOf<TSQLParser>::Instance(); }
  const TQVCommandClass& GetClass() const override {
    return TQVCommandClassOf<TScanCommand>::Instance();
  }
  bool GetPrepared() const override { return false; }
  void Execute() override {}
  TCursorState GetCursorState() const override { return csInactive; }
  void SetCursorState(TCursorState) override {}

 protected:
  TScanCommand() = default;
};

// Each input line: hex of the SQL, a blank, the count of markers; each output line: the
// counts from 0 to markers + 1 that bound and stepped without error.
const char* const cRunner = R"PY(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
con.execute('CREATE TABLE t (a, b)')
for line in sys.stdin.read().split('\n'):
    if not line: continue
    sql, count = line.split(' ')
    sql = bytes.fromhex(sql).decode('utf-8')
    ok = []
    for n in range(int(count) + 2):
        try:
            con.execute(sql, [1] * n).fetchall()
            ok.append(str(n))
        except sqlite3.Error as e:
            pass
    print(','.join(ok))
)PY";

TEST(CommandCrosscheck, FinalSQLBindsExactlyTheMarkerRecords) {
  if (!test::HavePythonModule("sqlite3"))
    GTEST_SKIP() << "Debian's /usr/bin/python3 with sqlite3 is not installed";
  const char* const texts[] = {
      "SELECT * FROM t WHERE a = :a AND b = :b",
      "INSERT INTO t VALUES (?, ?)",
      "SELECT :1",
      "SELECT :1abc, :x2",
      "SELECT :@x",
      "SELECT :\"x y\"",
      "SELECT ':a', \"a:b\" FROM t WHERE a = :x",
      "SELECT 1 /* :c ? */ + :v -- :d ?\n",
      "SELECT :select, :Mixed, :a, :a",
      "SELECT a FROM t WHERE a IN (?,?,?)",
      "SELECT a FROM t",
  };
  Owned<TQVCommand> command = TScanCommand::Create();
  std::string input;
  std::vector<std::string> expected;
  for (const char* text : texts) {
    command->SetSQL(text);
    const int32_t count = command->ParamsInfo.Count();
    input += test::ToHex(command->FinalSQL) + " " + std::to_string(count) + "\n";
    expected.push_back(std::to_string(count));
  }
  test::TTempDir dir;
  const test::TCommandResult r =
      test::RunCommandWithInput(test::DebianPython() + " -c " + test::ShellQuote(cRunner) + " " +
                                    test::ShellQuote((dir / "scan.db").string()) + " 2>&1",
                                input);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::vector<std::string> lines;
  std::istringstream in(r.Output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace tvx
