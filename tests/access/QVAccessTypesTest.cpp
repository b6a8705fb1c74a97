// The root object of the data-access model: factories and hooks, the property-id assertion and
// the conversions of property values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/QVAccessSQLInfo.h"
#include "access/QVAccessTables.h"
#include "access/QVAccessTypes.h"
#include "common/TestTools.h"
#include "core/RtlStrings.h"

namespace tvx {
namespace {

using test::MessageOf;

// One journal lives for the whole run and is shared by the tests below, so a test that compares
// its contents has to clear it first.
std::vector<std::string>& Journal() {
  static std::vector<std::string> journal;
  return journal;
}

// A derived dialect whose hooks record that they ran with the derived class complete.
class TJournalSQLInfo : public TSQLInfo {
 public:
  static Owned<TSQLInfo> Create(const TParserClass* ParserClass) {
    // The hook has to run after the constructor has finished: a virtual call made inside the
    // TSQLInfo constructor would not reach the overrides of this class.
    return Constructed(new TJournalSQLInfo(ParserClass));
  }
  const char* ClassName() const noexcept override { return "TJournalSQLInfo"; }
  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }

 protected:
  explicit TJournalSQLInfo(const TParserClass* ParserClass) : TSQLInfo(ParserClass) {}
  void AfterConstruction() override { Journal().push_back(std::string("after ") + ClassName()); }
  // The entry is written before the throw, so the journal proves that the hook ran. The exception
  // must be caught by whoever calls the hook; if it left a destructor that does not allow
  // exceptions, the program would end.
  void BeforeDestruction() override {
    Journal().push_back(std::string("before ") + ClassName());
    throw Exception("a failing hook does not stop the destruction");
  }
};

// Creation goes through the metaclass object, so the static type is TSQLInfo throughout while the
// name, the quotes and both hooks come from the derived class.
TEST(QVAccessTypesTest, MetaclassCreatesTheDerivedClassAndHooksRunOnIt) {
  Journal().clear();
  const TSQLInfoClass& cls = TSQLInfoClassOf<TJournalSQLInfo>::Instance();
  // Instance hands out the same object again, which lets metaclasses be compared by address, as is
  // done for the parser class below.
  EXPECT_EQ(&cls, &TSQLInfoClassOf<TJournalSQLInfo>::Instance());
  {
    Owned<TSQLInfo> info = cls.Create(&TParserClassOf<TSQLParser>::Instance());
    EXPECT_STREQ(info->ClassName(), "TJournalSQLInfo");
    EXPECT_EQ(info->QuoteDefault("a b"), "[a b]");
    EXPECT_EQ(info->GetParserClass(), &TParserClassOf<TSQLParser>::Instance());
    // Destruction has not happened yet, so the journal holds just the first entry; the end of this
    // block adds the second.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"after TJournalSQLInfo"}));
  }
  EXPECT_EQ(Journal(),
            (std::vector<std::string>{"after TJournalSQLInfo", "before TJournalSQLInfo"}));

  Owned<TSQLInfo> base = TSQLInfoClass::Instance().Create(nullptr);
  EXPECT_STREQ(base->ClassName(), "TSQLInfo");
  EXPECT_EQ(&DefaultSQLInfo(), &DefaultSQLInfo());
  EXPECT_EQ(DefaultSQLInfo().GetParserClass(), nullptr);
}

// A table item class of its own, made by the list through its item class.
class TJournalTableInfo : public TQVTableInfo {
 public:
  static Owned<TQVTableInfo> Create(TQVTablesInfo* Owner) {
    return Constructed(new TJournalTableInfo(Owner));
  }
  const char* ClassName() const noexcept override { return "TJournalTableInfo"; }
  void GetTableNameFull(std::string& Name) const override { Name = "main." + GetTableName(); }

 protected:
  using TQVTableInfo::TQVTableInfo;
  // The table name is recorded instead of the class name, so the order of release can be seen.
  // This works because the hook runs while the item still has its members.
  void BeforeDestruction() override { Journal().push_back("before " + GetTableName()); }
};

// Items are released in list order by Clear, t before u. The item v, added afterwards, is left for
// the destruction of the list itself, which must call the hook as well.
TEST(QVAccessTypesTest, ListsMakeItemsOfTheirItemClassAndReleaseThemThroughTheHook) {
  Journal().clear();
  {
    auto tables = TQVTablesInfo::Create(TQVTableInfoClassOf<TJournalTableInfo>::Instance());
    TQVTableInfo* t = tables->Add();
    t->SetTableName("t");
    EXPECT_STREQ(t->ClassName(), "TJournalTableInfo");
    std::string full;
    t->GetTableNameFull(full);
    EXPECT_EQ(full, "main.t");
    tables->Add()->SetTableName("u");
    tables->Clear();
    EXPECT_EQ(Journal(), (std::vector<std::string>{"before t", "before u"}));
    tables->Add()->SetTableName("v");
  }
  EXPECT_EQ(Journal().back(), "before v");
}

// A subclass that answers an id of its own and passes the rest on.
class TOwnProps : public TQVObject {
 public:
  static Owned<TOwnProps> Create() { return Constructed(new TOwnProps()); }
  bool SetProp(int32_t Prop, const Variant& Value) override {
    // Other ids must go on to the base, because that is where the assertion for an unknown id is
    // raised.
    if (Prop != 1001) return TQVObject::SetProp(Prop, Value);
    FValue = PropAsInteger(Value);
    return true;
  }
  bool GetProp(int32_t Prop, Variant& Value) override {
    if (Prop != 1001) return TQVObject::GetProp(Prop, Value);
    Value = FValue;
    return true;
  }

 protected:
  TOwnProps() = default;

 private:
  int32_t FValue = 0;
};

TEST(QVAccessTypesTest, UnhandledIdsFailAnAssertionNamingTheUnitAndLine) {
  auto object = TOwnProps::Create();
  // The text is converted on the way in: "42" passes through PropAsInteger and reads back as the
  // integer 42.
  EXPECT_TRUE(object->SetProp(1001, "42"));
  Variant value;
  EXPECT_TRUE(object->GetProp(1001, value));
  EXPECT_EQ(value.AsInteger(), 42);

  const std::string message = MessageOf<EAssertionFailed>([&] { object->SetProp(70, 1); });
  // A wrong start ends the test here, since the cut below counts on this prefix of 19 characters.
  ASSERT_EQ(message.rfind("70 (QVAccess, line ", 0), 0u) << message;
  EXPECT_EQ(message.back(), ')');
  // The length is the size less the 19 characters of the prefix and the closing bracket: a message
  // of 23 characters leaves 3 digits.
  const std::string line = message.substr(19, message.size() - 20);
  // StrToIntDef gives 0 for text that is no number, so a result above 0 also proves that digits
  // were there.
  EXPECT_GT(StrToIntDef(line, 0), 0) << message;

  // A value is put in first, so the last check shows that a failed read empties the variable
  // instead of leaving the old 5.
  value = 5;
  EXPECT_THROW(object->GetProp(1002, value), EAssertionFailed);
  EXPECT_TRUE(value.IsEmpty());
}

TEST(QVAccessTypesTest, PropertyValueConversions) {
  EXPECT_EQ(PropAsString(int32_t{12}), "12");
  EXPECT_TRUE(PropAsBoolean("True"));
  EXPECT_FALSE(PropAsBoolean(int32_t{0}));
  EXPECT_EQ(PropAsInteger("-7"), -7);
  // Plain bytes keep the low 8 bits; enumerations refuse ordinals they do not have.
  EXPECT_EQ(PropAsByte(int32_t{259}), 3);
  // All bits of -1 are set, so its low 8 bits give 255, just as 259 = 256 + 3 gives 3.
  EXPECT_EQ(PropAsByte(int32_t{-1}), 255);
  EXPECT_EQ(PropAsOrdinal(int32_t{3}, cIsolationLevelCount, "TQVIsolationLevel"), ilIsolated);
  struct TBad {
    Variant Value;
    const char* Message;
  };
  // The range check sees the whole number: cut to a byte first, 259 would become 3 and pass as
  // ilIsolated. 6 is the first ordinal past the end.
  const TBad bad[] = {
      {int32_t{259}, "259 is not a valid TQVIsolationLevel value"},
      {int32_t{6}, "6 is not a valid TQVIsolationLevel value"},
      {int32_t{-1}, "-1 is not a valid TQVIsolationLevel value"},
  };
  for (const TBad& b : bad)
    EXPECT_EQ(MessageOf<EConvertError>(
                  [&] { PropAsOrdinal(b.Value, cIsolationLevelCount, "TQVIsolationLevel"); }),
              b.Message);
  for (const Variant& v : {Variant("abc"), Variant("1.5x"), Variant::Null()}) {
    EXPECT_THROW(PropAsBoolean(v), EConvertError);
    EXPECT_THROW(PropAsInteger(v), EConvertError);
  }
  // 2 to the power of 33 does not fit in 32 bits, and its low 32 bits are all zero, so plain
  // truncation would silently yield 0.
  EXPECT_THROW(PropAsInteger(int64_t{1} << 33), EConvertError);
}

TEST(QVAccessTypesTest, EnumerationOrdersTheModelTestsRelyOn) {
  // A failed open after execution resets the command only because csExecuted lies beyond
  // csExecuteFetchAll; the other tests compare against csPrepared, csFetching and csFetched.
  EXPECT_LT(csInactive, csPrepared);
  EXPECT_LT(csPrepared, csExecuteFetchAll);
  EXPECT_LT(csExecuteFetchAll, csExecuted);
  EXPECT_LT(csExecuted, csFetching);
  EXPECT_LT(csFetching, csFetchingAll);
  EXPECT_LT(csFetchingAll, csFetched);
  // These two ordinals are pinned because tests pass levels as bare numbers, such as 3 for
  // ilIsolated.
  EXPECT_EQ(ilReadCommitted, 0);
  EXPECT_EQ(ilIsolated, 3);
}

}  // namespace
}  // namespace tvx
