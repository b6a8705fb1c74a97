// User functions on a raw engine connection: replacing, arguments and results as Variants,
// exceptions as statement errors, refusals while a statement runs, and reconnecting.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/TestTools.h"
#include "core/RtlDateTime.h"
#include "sqlite/LiteFunction.h"
#include "tests/sqlite/LiteTestDb.h"

namespace tvx {
namespace {

using namespace tvx::test;

// Registers C++ callables as SQL functions through a manager, calls them from real statements and
// checks the values, errors and descriptor lifetimes that result. The manager reaches the engine
// through a link holding the raw handle, so a test can swap that handle to imitate a reconnect.
// Shared pointers captured in function bodies act as sentinels: their use count shows whether a
// descriptor is still alive. Members are destroyed in reverse order, so the manager can still
// unregister its functions on an open database.
struct TFunctionDb {
  TDb Db = OpenDb();
  TLiteConnectionLink Link{Db.get()};
  TSQLiteFunctionManager Functions{Link};
};

// A body that reports its own destruction through the sentinel it holds.
TLiteScalarFunction Returning(Variant Result, std::shared_ptr<int> Sentinel = nullptr) {
  // Both captures are copies, so the sentinel's count stays raised for as long as some copy of
  // this body exists.
  return [Result, Sentinel](std::span<const Variant>) { return Result; };
}

TEST(LiteFunction, SameNameAndCountReplacesOtherCountCoexists) {
  TFunctionDb F;
  auto First = std::make_shared<int>(0);
  F.Functions.RegisterFunction("f", 1, Returning(Variant(int64_t(1)), First));
  F.Functions.RegisterFunction("f", 2, Returning(Variant(int64_t(2))));
  // One reference is the local pointer and the other sits in the registered body, so registering
  // leaves no stray copies behind.
  EXPECT_EQ(First.use_count(), 2);
  F.Functions.RegisterFunction("f", 1, Returning(Variant(int64_t(3))));
  EXPECT_EQ(First.use_count(), 1);  // the replaced descriptor is freed
  // The name together with the argument count identifies a function: f with one argument and f
  // with two are separate entries.
  EXPECT_EQ(F.Functions.Functions().Count(), 2);
  EXPECT_EQ(Value(F.Db.get(), "SELECT f(0)").Int, 3);
  EXPECT_EQ(Value(F.Db.get(), "SELECT f(0, 0)").Int, 2);
  EXPECT_EQ(F.Functions.FindFunction("F", 1), nullptr);  // lookup is case-sensitive

  F.Functions.UnRegisterFunction("f", 2);
  // The one-argument f is still registered, so the engine complains about the count and not about
  // an unknown function.
  EXPECT_EQ(PrepareError(F.Db.get(), "SELECT f(0, 0)"),
            "wrong number of arguments to function f()");
}

TEST(LiteFunction, ArgumentsReachTheBodyByStorageClass) {
  // The expected text type follows UseUnicode alone. AnsiTextEncoding changes how the function is
  // registered but must not change what the body receives.
  struct TCase {
    bool UseUnicode, AnsiTextEncoding;
    TVarType Text;
  };
  // clang-format off
  const TCase Cases[] = {
    {true, false, varOleStr},
    {false, false, varString},  // UTF-16 registration, 8-bit text
    {false, true, varString},   // UTF-8 registration
    {true, true, varOleStr},
  };
  // clang-format on
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.UseUnicode << C.AnsiTextEncoding);
    TDb Db = OpenDb();
    TLiteConnectionLink Link{Db.get(), C.UseUnicode, C.AnsiTextEncoding};
    TSQLiteFunctionManager Functions(Link);
    std::vector<Variant> Seen;
    // A count of -1 lets the function take any number of arguments.
    Functions.RegisterFunction("f", -1, [&](std::span<const Variant> Args) {
      // The span is only a view of the arguments, so they are copied to be examined after the
      // call.
      Seen.assign(Args.begin(), Args.end());
      return Variant::Null();
    });
    // The integer is 2^53 + 1, which a double cannot hold; a detour through floating point would
    // turn it into 9007199254740992.
    Value(Db.get(), "SELECT f(NULL, x'00ff', 'äb', 9007199254740993, 2.5)");
    ASSERT_EQ(Seen.size(), 5u);
    EXPECT_EQ(Seen[0].VarType(), varNull);
    EXPECT_EQ(Seen[1].VarType(), varByteArray);
    EXPECT_EQ(Seen[1].AsBytes(), (std::vector<uint8_t>{0x00, 0xFF}));
    EXPECT_EQ(Seen[2].VarType(), C.Text);
    EXPECT_EQ(Seen[2].AsString(), "äb");
    EXPECT_EQ(Seen[3].VarType(), varInt64);
    EXPECT_EQ(Seen[3].AsInt64(), 9007199254740993);
    EXPECT_EQ(Seen[4].VarType(), varDouble);
    EXPECT_EQ(Seen[4].AsDouble(), 2.5);
  }
}

TEST(LiteFunction, ResultsReachSqlByVariantType) {
  TFunctionDb F;
  struct TCase {
    Variant Result;
    const char* Type;
    const char* Text;
  };
  // Some pairs are easy to confuse. A Null variant becomes SQL NULL, but an unassigned one becomes
  // empty text, and an empty byte array stays a blob. Currency holds ten-thousandths, so 12345
  // reads as 1.2345. The largest unsigned 64-bit value does not fit SQLite's signed integer and is
  // passed as text.
  const TCase Cases[] = {
      {Variant::Null(), "null", "NULL"},
      {Variant(), "text", ""},
      {Variant::FromDate(EncodeDateTime(2024, 2, 29, 13, 5, 9, 0)), "text", "2024-02-29 13:05:09"},
      {Variant::FromBytes(std::vector<uint8_t>{'h', 'i'}), "blob", "hi"},
      {Variant::FromBytes(std::vector<uint8_t>{}), "blob", ""},
      {Variant(int32_t(-7)), "integer", "-7"},
      {Variant(int64_t(1) << 40), "integer", "1099511627776"},
      {Variant(uint8_t(200)), "integer", "200"},
      {Variant(0.5), "real", "0.5"},
      {Variant(TCurrency{12345}), "real", "1.2345"},
      {Variant(u"wide ω"), "text", "wide ω"},
      {Variant("narrow"), "text", "narrow"},
      {Variant(uint64_t(18446744073709551615u)), "text", "18446744073709551615"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Every case replaces the previous r, which works only because no statement is still running
    // at that point.
    F.Functions.RegisterFunction("r", 0, Returning(C.Result));
    EXPECT_EQ(Value(F.Db.get(), "SELECT typeof(r())").Text, C.Type);
    EXPECT_EQ(Value(F.Db.get(), "SELECT r()").Text, C.Text);
  }
}

TEST(LiteFunction, ExceptionsFailTheStatementWithTheirMessage) {
  TFunctionDb F;
  F.Functions.RegisterFunction(
      "boom", 0, [](std::span<const Variant>) -> Variant { throw EConvertError("it went wrong"); });
  // An int carries no message, so the error text falls back to a general one that names the
  // function.
  F.Functions.RegisterFunction("odd", 0, [](std::span<const Variant>) -> Variant { throw 42; });
  F.Functions.RegisterFunction("badconv", 0, [](std::span<const Variant>) {
    return Variant(u"x").AsType(varTypeMask);  // a conversion that raises
  });
  TValue V = Value(F.Db.get(), "SELECT boom()");
  EXPECT_EQ(V.ErrorCode, SQLITE_ERROR);
  EXPECT_EQ(V.Text, "it went wrong");
  V = Value(F.Db.get(), "SELECT odd()");
  EXPECT_EQ(V.ErrorCode, SQLITE_ERROR);
  EXPECT_EQ(V.Text, "Unknown error in function odd");
  EXPECT_EQ(Value(F.Db.get(), "SELECT badconv()").ErrorCode, SQLITE_ERROR);
  // The wrapper types select the aggregate form of RegisterFunction. The final function would
  // return 1, so the check below shows that an error raised in a step is not hidden by a later
  // result.
  F.Functions.RegisterFunction("badstep", 1, TLiteStepProcedure([](std::span<const Variant>) {
                                 throw EConvertError("step failed");
                               }),
                               TLiteFinalFunction([] { return Variant(int64_t(1)); }));
  V = Value(F.Db.get(), "SELECT badstep(1)");
  EXPECT_EQ(V.ErrorCode, SQLITE_ERROR);
  EXPECT_EQ(V.Text, "step failed");
  // The connection is fine afterwards.
  EXPECT_EQ(Value(F.Db.get(), "SELECT 1").Int, 1);
}

TEST(LiteFunction, AggregateStepsAndFinal) {
  TFunctionDb F;
  // Step and final share this variable by reference, and final sets it back to zero for the next
  // query. The first query gives (1 + 2 + 3) * 2 = 12 and the second (2 + 3) * 2 = 10; without the
  // reset the second would return 22.
  int64_t Sum = 0;
  F.Functions.RegisterFunction("total2", 1, TLiteStepProcedure([&](std::span<const Variant> Args) {
                                 Sum += Args[0].AsInt64() * 2;
                               }),
                               TLiteFinalFunction([&] {
                                 Variant Result(Sum);
                                 Sum = 0;
                                 return Result;
                               }));
  Exec(F.Db.get(), "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)");
  EXPECT_EQ(Value(F.Db.get(), "SELECT total2(x) FROM t").Int, 12);
  EXPECT_EQ(Value(F.Db.get(), "SELECT total2(x) FROM t WHERE x > 1").Int, 10);
}

TEST(LiteFunction, ReplacingWhileAStatementStepsIsRefused) {
  TFunctionDb F;
  Exec(F.Db.get(), "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)");
  auto Old = std::make_shared<int>(0);
  F.Functions.RegisterFunction("f", 1, Returning(Variant(int64_t(10)), Old));
  TStmt Stmt = Prepare(F.Db.get(), "SELECT f(x) FROM t");
  // Stopping after the first of three rows keeps the statement active, and SQLite answers
  // SQLITE_BUSY to changing a function in that state.
  ASSERT_EQ(sqlite3_step(Stmt.get()), SQLITE_ROW);

  try {
    // A try block is used instead of EXPECT_THROW because the error code and message are examined
    // as well.
    F.Functions.RegisterFunction("f", 1, Returning(Variant(int64_t(20))));
    FAIL() << "no exception";
  } catch (const ESQLiteError& E) {
    EXPECT_EQ(E.ErrorCode, SQLITE_BUSY);
    EXPECT_NE(std::string(E.what()).find("active statements"), std::string::npos) << E.what();
  }
  try {
    F.Functions.UnRegisterFunction("f", 1);
    FAIL() << "no exception";
  } catch (const ESQLiteError& E) {
    EXPECT_EQ(E.ErrorCode, SQLITE_BUSY);
  }
  // A refused change must leave everything as it was: the old body keeps its reference, and the
  // list still has its one entry.
  EXPECT_EQ(Old.use_count(), 2);  // still owned and registered
  EXPECT_EQ(F.Functions.Functions().Count(), 1);
  ASSERT_EQ(sqlite3_step(Stmt.get()), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(Stmt.get(), 0), 10);  // the old body still runs
  // Finalizing the statement lifts the block, so the same replacement now succeeds and releases
  // the old body.
  Stmt.reset();

  F.Functions.RegisterFunction("f", 1, Returning(Variant(int64_t(20))));
  EXPECT_EQ(Old.use_count(), 1);
  EXPECT_EQ(Value(F.Db.get(), "SELECT f(1)").Int, 20);
}

TEST(LiteFunction, NamesTheEngineRejectsAreReported) {
  TFunctionDb F;
  // The first name is longer than the 255 bytes SQLite allows. The second has a zero byte inside,
  // kept by the explicit length of 3; a plain literal would end at the a.
  for (const std::string& Name : {std::string(300, 'n'), std::string("a\0b", 3)}) {
    EXPECT_THROW(F.Functions.RegisterFunction(Name, 0, Returning(Variant())), ESQLiteError);
  }
  // SQLite takes at most 127 as a declared argument count.
  EXPECT_THROW(F.Functions.RegisterFunction("many", 200, Returning(Variant())), ESQLiteError);
  // A failed registration must not leave a descriptor behind, or a later RegisterAll would meet it
  // again.
  EXPECT_EQ(F.Functions.Functions().Count(), 0);
}

TEST(LiteFunction, FunctionsComeBackAfterAReconnect) {
  TTempDir Dir;
  const std::string Path = (Dir / "f.db").string();
  TDb Db = OpenDb(Path);
  TLiteConnectionLink Link{Db.get()};
  TSQLiteFunctionManager Functions(Link);
  Functions.RegisterFunction(
      "twice", 1, [](std::span<const Variant> Args) { return Variant(Args[0].AsInt64() * 2); });
  EXPECT_EQ(Value(Db.get(), "SELECT twice(4)").Int, 8);

  // The link is cleared before the database closes, so the manager does not hold a dead handle in
  // between.
  Link.Handle = nullptr;  // disconnect: descriptors stay, nothing is unregistered
  Db.reset();
  // Without a handle, removing an unknown name neither throws nor disturbs the remaining
  // descriptor.
  Functions.UnRegisterFunction("absent", 1);
  EXPECT_EQ(Functions.Functions().Count(), 1);

  Db = OpenDb(Path);
  Link.Handle = Db.get();
  // Functions belong to one SQLite connection and are not stored in the file, so the new handle
  // knows none of them until this call.
  Functions.RegisterAll();
  EXPECT_EQ(Value(Db.get(), "SELECT twice(21)").Int, 42);
}

TEST(LiteFunction, DestroyingTheManagerUnregistersItsFunctions) {
  TDb Db = OpenDb();
  TLiteConnectionLink Link{Db.get()};
  {
    // The inner scope ends the manager's life while the database is still open, so the effect can
    // be seen from SQL.
    TSQLiteFunctionManager Functions(Link);
    Functions.RegisterFunction("gone", 0, Returning(Variant(int64_t(1))));
    EXPECT_EQ(Value(Db.get(), "SELECT gone()").Int, 1);
  }
  EXPECT_EQ(PrepareError(Db.get(), "SELECT gone()"), "no such function: gone");
}

// A manager naming its own descriptor class gets its descriptors from it.
struct TCountingDesc : TLiteFunctionDesc {
  using TLiteFunctionDesc::TLiteFunctionDesc;
  // Counts the call and then hands over to the base class, which still runs the body and sets the
  // result.
  void DoFunction(sqlite3_context* Context, int ArgCount, sqlite3_value** Args) override {
    ++Calls;
    TLiteFunctionDesc::DoFunction(Context, ArgCount, Args);
  }
  // Shared by all descriptors of this class, so a test has to reset it before counting.
  inline static int Calls = 0;
};

// Overriding one Create would hide the base's other overloads of that name; the using-declaration
// keeps them visible.
struct TCountingClass : TLiteFunctionDescClass {
  using TLiteFunctionDescClass::Create;
  std::unique_ptr<TCustomLiteFunctionDesc> Create(
      TLiteConnectionLink& Connection, std::string Name, int32_t ParamCount,
      TLiteScalarFunction ScalarFunction) const override {
    return std::make_unique<TCountingDesc>(Connection, std::move(Name), ParamCount,
                                           std::move(ScalarFunction));
  }
};

struct TCountingManager : TSQLiteFunctionManager {
  using TSQLiteFunctionManager::TSQLiteFunctionManager;
  const TLiteFunctionDescClass& GetFunctionDescClass() const override {
    // The caller receives a reference, so the object must outlive the call; a function-local
    // static is built once and stays.
    static const TCountingClass Class;
    return Class;
  }
};

TEST(LiteFunction, ManagerCreatesDescriptorsOfItsClass) {
  TDb Db = OpenDb();
  TLiteConnectionLink Link{Db.get()};
  TCountingManager Functions(Link);
  Functions.RegisterFunction("one", 0, Returning(Variant(int64_t(1))));
  // The cast gives null if the manager had made a plain descriptor, so this checks the actual
  // class and not just that an entry exists.
  EXPECT_NE(dynamic_cast<TCountingDesc*>(Functions.FindFunction("one", 0)), nullptr);
  TCountingDesc::Calls = 0;
  EXPECT_EQ(Value(Db.get(), "SELECT one() + one()").Int, 2);
  // Each one() in the expression is a separate call, so the sum 1 + 1 takes two.
  EXPECT_EQ(TCountingDesc::Calls, 2);
}

}  // namespace
}  // namespace tvx
