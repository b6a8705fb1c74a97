// The command: parameter scan, statement classification, property ids, and batch execution
// with its transaction and savepoint handling against a journal-keeping fake provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AccessFakes.h"
#include "access/QVAccessCommand.h"
#include "common/TestTools.h"

namespace tvx {
namespace {

std::vector<std::string>& Journal() {
  static std::vector<std::string> journal;
  return journal;
}

class TReturningSQLInfo : public TSQLInfo {
 public:
  static Owned<TSQLInfo> Create(const TParserClass* ParserClass) {
    return Constructed(new TReturningSQLInfo(ParserClass));
  }
  bool IsReturningSupported() const override { return true; }

 protected:
  using TSQLInfo::TSQLInfo;
};

// A provider command: its batch needs are switches; Execute fails on request.
class TBatchCommand : public TQVCommand {
 public:
  static Owned<TQVCommand> Create() { return Constructed(new TBatchCommand()); }
  static const TParserClass* StaticParserClass() { return &TParserClassOf<TSQLParser>::Instance(); }
  static const TSQLInfoClass& StaticSQLInfoClass() {
    return Returning
               ? static_cast<const TSQLInfoClass&>(TSQLInfoClassOf<TReturningSQLInfo>::Instance())
               : TSQLInfoClass::Instance();
  }
  const TQVCommandClass& GetClass() const override {
    return TQVCommandClassOf<TBatchCommand>::Instance();
  }
  bool GetPrepared() const override { return State != csInactive; }
  TCursorState GetCursorState() const override { return State; }
  void SetCursorState(TCursorState Value) override { State = Value; }
  bool NeedBatchTransaction() const override { return NeedTransaction; }
  bool NeedBatchSavepoint() const override { return NeedSavepoint; }
  void Execute() override {
    Journal().push_back("execute " + FinalSQL + " " + IntToStr(BatchIters) + "@" +
                        IntToStr(BatchOffset));
    if (Fail) throw Exception("slice failed");
  }

  static inline bool Returning = false;
  static inline bool NeedTransaction = false;
  static inline bool NeedSavepoint = false;
  static inline bool Fail = false;
  TCursorState State = csInactive;

 protected:
  TBatchCommand() = default;
};

class TJournalTransaction : public TQVTransaction {
 public:
  static Owned<TQVTransaction> Create() { return Constructed(new TJournalTransaction()); }
  void StartTransaction() override {
    Journal().push_back("start");
    InTransaction = true;
  }
  void Commit() override {
    Journal().push_back("commit");
    InTransaction = false;
  }
  void Rollback() override {
    Journal().push_back("rollback");
    InTransaction = false;
  }
  void Savepoint(const std::string& Name) override { Journal().push_back("savepoint " + Name); }
  void RollbackToSavepoint(const std::string& Name) override {
    Journal().push_back("rollback to " + Name);
  }
  void ReleaseSavepoint(const std::string& Name) override {
    Journal().push_back("release " + Name);
  }

 protected:
  TJournalTransaction() = default;
};

class TBatchConnection : public test::TFakeConnection {
 public:
  static Owned<TBatchConnection> Create() { return Constructed(new TBatchConnection()); }
  const TQVCommandClass& GetCommandClass() const override {
    return TQVCommandClassOf<TBatchCommand>::Instance();
  }
  const TQVTransactionClass& GetTransactionClass() const override {
    return TQVTransactionClassOf<TJournalTransaction>::Instance();
  }

 protected:
  TBatchConnection() = default;
};

class QVAccessCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    Journal().clear();
    TBatchCommand::Returning = TBatchCommand::NeedTransaction = TBatchCommand::NeedSavepoint =
        TBatchCommand::Fail = false;
  }
  Owned<TQVCommand> Command = TBatchCommand::Create();
};

TEST_F(QVAccessCommand, MarkersBecomeQuestionMarksWithRecords) {
  Command->SetSQL("SELECT * FROM t WHERE a = :a AND b = :b");
  EXPECT_EQ(Command->FinalSQL, "SELECT * FROM t WHERE a = ? AND b = ?");
  EXPECT_EQ(Command->ParsedSQLType, qtSelect);
  EXPECT_EQ(Command->SQLType, qtSelect);
  ASSERT_EQ(Command->Params.Count(), 2);
  ASSERT_EQ(Command->ParamsInfo.Count(), 2);
  const int32_t starts[] = {27, 37};
  for (int32_t i = 0; i < 2; ++i) {
    const TDAParamInfo* info = Command->ParamsInfo.GetItem(i);
    EXPECT_EQ(info->ParamName, i == 0 ? "a" : "b");
    EXPECT_EQ(info->ParamRef, Command->Params.GetItem(i));
    EXPECT_EQ(info->ParamRef->GetName(), info->ParamName);
    EXPECT_EQ(info->StartPosition, starts[i]);
    EXPECT_EQ(info->EndPosition, starts[i] + 1);
    EXPECT_EQ(Command->FinalSQL[static_cast<size_t>(info->StartPosition - 1)], '?');
    EXPECT_EQ(info->ParamRef->GetCommand(), Command.get());
  }
}

TEST_F(QVAccessCommand, MarkerForms) {
  struct TCase {
    const char* SQL;
    const char* Final;
    std::vector<std::string> Names;
  };
  // clang-format off
  const TCase cases[] = {
      {"INSERT INTO t VALUES (?, ?)", "INSERT INTO t VALUES (?, ?)", {"p0", "p1"}},
      {"SELECT :1", "SELECT ?", {"1"}},
      {"SELECT :1abc", "SELECT ?", {"1abc"}},
      {"SELECT :@x", "SELECT ?", {"@x"}},
      {"SELECT :\"x y\"", "SELECT ?", {"x y"}},
      {"SELECT a::int, ? FROM t", "SELECT a::int, ? FROM t", {"p1"}},
      {"SELECT ':a', \"b:c\" FROM t WHERE x = :x", "SELECT ':a', \"b:c\" FROM t WHERE x = ?", {"x"}},
      {"SELECT 1 /* :c ? */ + :v -- :d\n", "SELECT 1 /* :c ? */ + ? -- :d\n", {"v"}},
      {"SELECT :select, :Mixed", "SELECT ?, ?", {"select", "Mixed"}},
      {"SELECT :a, :a", "SELECT ?, ?", {"a", "a"}},
      {"SELECT ?", "SELECT ?", {"p0"}},
      {"SELECT :'x'", "SELECT :'x'", {}},
      {"SELECT 1 WHERE x = ?)", "SELECT 1 WHERE x = ?)", {"p0"}},
  };
  // clang-format on
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    Command->SetSQL(c.SQL);
    EXPECT_EQ(Command->FinalSQL, c.Final);
    std::vector<std::string> names;
    for (int32_t i = 0; i < Command->ParamsInfo.Count(); ++i)
      names.push_back(Command->ParamsInfo.GetItem(i)->ParamName);
    EXPECT_EQ(names, c.Names);
    EXPECT_EQ(Command->Params.Count(), Command->ParamsInfo.Count());
  }
  Command->SetSQL("SELECT a FROM t");
  EXPECT_EQ(Command->FinalSQL, "SELECT a FROM t");
  EXPECT_EQ(Command->ParsedSQLType, qtUnparsed);
  EXPECT_TRUE(Command->IsValidBatchSQL() == false);
  EXPECT_EQ(Command->ParsedSQLType, qtSelect);

  // Without a list the prefix and the name are written.
  EXPECT_EQ(Command->ParseSQL("SELECT :a, ?", nullptr, "@"), "SELECT @a, @p1");
}

TEST_F(QVAccessCommand, PredefinedParametersAndReparse) {
  Command->SetProp(prAutoCreateParams, Variant(false));
  for (const char* n : {"x", "y"}) Command->AddParam()->SetName(n);
  Command->SetSQL("UPDATE t SET a = :a, b = :b WHERE c = :c");
  ASSERT_EQ(Command->ParamsInfo.Count(), 3);
  EXPECT_EQ(Command->ParamsInfo.GetItem(0)->ParamRef, Command->Params.GetItem(0));
  EXPECT_EQ(Command->ParamsInfo.GetItem(1)->ParamRef, Command->Params.GetItem(1));
  EXPECT_EQ(Command->ParamsInfo.GetItem(2)->ParamRef, nullptr);
  EXPECT_EQ(Command->Params.Count(), 2);

  // Switching the flag on re-parses; setting it again does not.
  Command->SetProp(prAutoCreateParams, Variant(true));
  ASSERT_EQ(Command->Params.Count(), 3);
  EXPECT_EQ(Command->Params.GetItem(2)->GetName(), "c");
  TParamDesc* first = Command->Params.GetItem(0);
  Command->SetProp(prAutoCreateParams, Variant(true));
  EXPECT_EQ(Command->Params.GetItem(0), first);

  Command->SetProp(prKeepSQLUnparsed, Variant(true));
  Command->SetSQL("SELECT :a");
  EXPECT_EQ(Command->FinalSQL, "SELECT :a");
}

TEST_F(QVAccessCommand, StatementClassification) {
  struct TCase {
    const char* SQL;
    bool Returning;
    TParsedSQLType Expected;
  };
  // clang-format off
  const TCase cases[] = {
      {"SELECT 1", false, qtSelectProc},
      {"SELECT (SELECT a FROM t)", false, qtSelectProc},
      {"SELECT a INTO b FROM t", false, qtSelectInto},
      {"SELECT a FROM t INTO b", false, qtSelectInto},
      {"SELECT a FROM t WHERE x IN (SELECT y INTO z FROM u)", false, qtSelectInto},
      {"SELECT a FROM t", false, qtSelect},
      {"/* c */ select a from t", false, qtSelect},
      {"WITH x AS (SELECT 1) SELECT * FROM x", false, qtSelect},
      {"INSERT INTO t VALUES (1) RETURNING a", false, qtInsert},
      {"INSERT INTO t VALUES (1) RETURNING a", true, qtInsertReturning},
      {"UPDATE t SET a = 1 RETURNING a", true, qtUpdateReturning},
      {"UPDATE t SET a = 1", true, qtUpdate},
      {"DELETE FROM t", false, qtDelete},
      {"PRAGMA x", false, qtUnknown},
      {"", false, qtUnknown},
  };
  // clang-format on
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    TBatchCommand::Returning = c.Returning;
    Owned<TQVCommand> command = TBatchCommand::Create();
    EXPECT_EQ(command->ParseSQLType(c.SQL), c.Expected);
    // The scan classifies a text with markers the same way where it can.
    if (c.Expected == qtInsertReturning) {
      command->SetSQL(std::string(c.SQL) + " , :p");
      EXPECT_EQ(command->ParsedSQLType, qtInsertReturning);
    }
  }
}

TEST_F(QVAccessCommand, PropertyIds) {
  Variant v;
  EXPECT_TRUE(Command->GetProp(prAutoCreateParams, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_TRUE(Command->GetProp(prCommandFlag29, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_TRUE(Command->GetProp(prCommandTimeout, v));
  EXPECT_EQ(v.AsInteger(), 0);
  EXPECT_TRUE(Command->SetProp(prBatchIters, Variant(int32_t{4})));
  EXPECT_EQ(Command->BatchIters, 4);
  EXPECT_TRUE(Command->SetProp(prCommandTimeout, Variant(int32_t{30})));
  EXPECT_THROW(Command->SetProp(prCommandFlag32, Variant(true)), EAssertionFailed);
  EXPECT_THROW(Command->GetProp(prAutoCommit, v), EAssertionFailed);
  EXPECT_THROW(Command->SetProp(prQuoteNames, Variant("x")), EConvertError);
  Command->SetSQL("SELECT :a");
  EXPECT_EQ(Command->BatchIters, 1);

  // The base class has no parser.
  struct TBaseOnly : TQVCommandClass {
    Owned<TQVCommand> Create() const override { return TBatchCommand::Create(); }
  } base;
  const std::string message = test::MessageOf<Exception>([&] { base.GetParserClass(); });
  EXPECT_EQ(message.rfind("Must be overrided (QVAccess, line ", 0), 0u) << message;
  EXPECT_FALSE(Command->IsSupportedParamDataType(34));
  EXPECT_TRUE(Command->IsSupportedParamDataType(33));
}

class QVAccessCommandBatch : public QVAccessCommand {
 protected:
  void SetUp() override {
    QVAccessCommand::SetUp();
    Conn = TBatchConnection::Create();
    Command->SetConnection(Conn.get());
    Command->SetSQL("INSERT INTO t VALUES (:a)");
    Command->Params.GetItem(0)->SetArraySize(5);
  }
  Owned<TBatchConnection> Conn;
};

TEST_F(QVAccessCommandBatch, BadCountsAndStatementsAreRefused) {
  struct TCase {
    int32_t Iters;
    int32_t Offset;
  };
  const TCase cases[] = {{10, 0}, {0, 0}, {-1, 0}, {1, -1}, {5, 1}, {INT32_MAX, INT32_MAX}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Iters << "," << c.Offset);
    EXPECT_EQ(test::MessageOf<Exception>([&] { Command->ExecuteBatch(c.Iters, c.Offset); }),
              "Invalid batch parameters count");
  }
  EXPECT_TRUE(Journal().empty()) << "nothing reached the provider";
  Command->SetSQL("SELECT a FROM t WHERE a = :a");
  EXPECT_EQ(test::MessageOf<Exception>([&] { Command->ExecuteBatch(1, 0); }),
            "The SQL statement is not allowable for a bulk operation");
}

TEST_F(QVAccessCommandBatch, TransactionAndSavepointHandling) {
  bool notified = false, result = false;
  Command->OnBatchExecuted = [&](bool Success) {
    notified = true;
    result = Success;
  };
  // A provider that needs a transaction: one is started and committed around the slice.
  TBatchCommand::NeedTransaction = true;
  Command->ExecuteBatch(3, 2);
  EXPECT_EQ(Journal(),
            (std::vector<std::string>{"start", "execute INSERT INTO t VALUES (?) 3@2", "commit"}));
  EXPECT_TRUE(notified && result);
  ASSERT_NE(Command->GetBatchCommand(), nullptr);
  EXPECT_EQ(Command->GetBatchCommand()->ParentCommand, Command.get());

  // Inside the caller's transaction a failing slice rolls back to its savepoint only, and
  // releases it, so failures do not pile savepoints up.
  TBatchCommand::NeedSavepoint = true;
  TBatchCommand::Fail = true;
  TQVTransaction& tr = Conn->GetInternalTransaction();
  tr.StartTransaction();
  Journal().clear();
  EXPECT_EQ(test::MessageOf<Exception>([&] { Command->ExecuteBatch(2, 0); }), "slice failed");
  const std::string name = Command->BatchSavepointName();
  EXPECT_EQ(Journal(),
            (std::vector<std::string>{"savepoint " + name, "execute INSERT INTO t VALUES (?) 2@0",
                                      "rollback to " + name, "release " + name}));
  EXPECT_TRUE(tr.GetInTransaction());
  EXPECT_TRUE(notified && !result);
  ASSERT_EQ(name.size(), 13u + 16u);
  EXPECT_EQ(name.substr(0, 13), "SAVEPOINT_BU_");
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 13), std::string::npos);
  EXPECT_EQ(Command->BatchSavepointName(), name);
  Owned<TQVCommand> other = TBatchCommand::Create();
  EXPECT_NE(other->BatchSavepointName(), name);
  tr.Rollback();

  // Without an open transaction a failing slice rolls back the one the batch started.
  Journal().clear();
  EXPECT_THROW(Command->ExecuteBatch(1, 0), Exception);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"start", "execute INSERT INTO t VALUES (?) 1@0",
                                                 "rollback"}));
  EXPECT_FALSE(tr.GetInTransaction());
}

}  // namespace
}  // namespace tvx
