// Conversion statuses, size converters, converter dictionaries and mapping rules.
#include "typemap/QVDataTypeMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestTools.h"
#include "memdata/MemDataTypes.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using test::MessageOf;

// ---------------------------------------------------------------------------------------------
// Statuses

TEST(ConvertStatus, MessageTemplates) {
  const char* expected[cConvertStatusCount] = {
      "",
      "Binary value is too long: %s",
      "String value is too long: %s",
      "Date or time value was truncated: %s",
      "Fractional part was truncated: %s",
      "Invalid binary value: %s",
      "Invalid blob value: %s",
      "Value can't be converted: %s",
      "%s has invalid scale",
      "Value is too long: %s",
      "Value is out of range: %s",
      "%s is an invalid boolean value",
      "%s is an invalid GUID value",
      "%s is an invalid Interval value",
      "%s is an invalid date or time value",
      "%s is an invalid SQLTimeStamp value",
      "%s is an invalid integer value",
      "%s is an invalid numeric value",
  };
  EXPECT_EQ(csInvalidNumericValue + 1, cConvertStatusCount);
  for (int s = 0; s < cConvertStatusCount; ++s) {
    SCOPED_TRACE(s);
    std::string_view t = ConvertStatusMessages[static_cast<size_t>(s)];
    EXPECT_EQ(t, expected[s]);
    size_t first = t.find("%s");
    if (s == csSuccess) {
      EXPECT_TRUE(t.empty());
    } else {
      ASSERT_NE(first, std::string_view::npos);
      EXPECT_EQ(t.find('%', first + 2), std::string_view::npos);  // exactly one argument
      std::string filled(t);
      filled.replace(first, 2, "<x>");
      EXPECT_EQ(Format(t, {"<x>"}), filled);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Size converters

TEST(SizeConverters, Results) {
  struct Case {
    TCalcSizeFunc Func;
    int32_t Value;
    int32_t Result;
  };
  const Case cases[] = {
      {&TSizeConverters::SameSize, 17, 17},         {&TSizeConverters::SameSize, -1, -1},
      {&TSizeConverters::DoubleSize, 7, 14},        {&TSizeConverters::HalfSize, 7, 3},
      {&TSizeConverters::HalfSize, 8, 4},           {&TSizeConverters::HalfSize, -2, 2147483647},
      {&TSizeConverters::HalfSize, -1, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(c.Func(c.Value), c.Result);
  }
  for (int32_t v : {0, 1, 38, -1, 1 << 30, INT32_MIN}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(TSizeConverters::GuidTextSize(v), 38);
    EXPECT_EQ(TSizeConverters::Size20(v), 20);
    EXPECT_EQ(TSizeConverters::Size32(v), 32);
    EXPECT_EQ(TSizeConverters::ZeroSize(v), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Dictionaries

// An on-demand converter that counts its destructions.
int GFreed = 0;
struct TCountedConverter : TOnDemandConverter {
  TCountedConverter(uint16_t S, uint16_t D)
      : TOnDemandConverter(S, D, nullptr, nullptr, nullptr, nullptr) {}
  ~TCountedConverter() override { ++GFreed; }
};

std::unique_ptr<TOnDemandConverter> Pair(uint16_t S, uint16_t D, TConvertProcedure Conv = nullptr) {
  return std::make_unique<TOnDemandConverter>(S, D, Conv, nullptr, nullptr, nullptr);
}

TEST(ConverterDictionary, PairHash) {
  EXPECT_EQ(TConverterDictionary::GetHash(0, 0), 43);
  EXPECT_EQ(TConverterDictionary::GetHash(1, 1), 4681);
  EXPECT_EQ(TConverterDictionary::GetHash(26, 7), 108710);
  int zeros = 0;
  for (uint32_t a = 0; a < 1024; ++a)
    for (uint32_t b = 0; b < 1024; ++b)
      zeros +=
          TConverterDictionary::GetHash(static_cast<uint16_t>(a), static_cast<uint16_t>(b)) <= 0;
  EXPECT_EQ(zeros, 0);
  EXPECT_GT(TConverterDictionary::GetHash(0xFFFF, 0xFFFF), 0);
}

TEST(ConverterDictionary, CreateSizesTheTable) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},     {3, 4},      {4, 8},   {5, 8},
                                               {6, 8},     {7, 16},     {12, 16}, {13, 32},
                                               {256, 512}, {2048, 4096}};
  for (auto [capacity, slots] : cases) {
    SCOPED_TRACE(capacity);
    TOnDemandConverterDictionary d(capacity);
    EXPECT_EQ(d.GetCapacity(), slots);
    EXPECT_EQ(d.GetGrowThreshold(), slots / 2);
    EXPECT_EQ(d.GetCount(), 0);
  }
  EXPECT_EQ(MessageOf<EDataTypeMappingError>([] { TOnDemandConverterDictionary d(-1); }),
            "List capacity out of bounds");
  EXPECT_THROW(TFetchConverterDictionary(INT32_MAX), EDataTypeMappingError);
}

TEST(ConverterDictionary, EmptyTableGrowsOnAdd) {
  TOnDemandConverterDictionary d;
  EXPECT_EQ(d.GetCapacity(), 0);
  EXPECT_EQ(d.Find(1, 1), nullptr);
  EXPECT_EQ(d.IndexOf(1, 1), INT32_MIN);
  d.Add(Pair(1, 2));
  EXPECT_EQ(d.GetCapacity(), 4);
  EXPECT_EQ(d.GetGrowThreshold(), 2);
  d.Add(Pair(2, 1));
  EXPECT_EQ(d.GetCapacity(), 4);
  d.Add(Pair(3, 1));
  EXPECT_EQ(d.GetCapacity(), 8);
  EXPECT_EQ(d.GetCount(), 3);
  for (auto [s, dd] : {std::pair{1, 2}, {2, 1}, {3, 1}}) {
    TOnDemandConverter* c = d.Find(static_cast<uint16_t>(s), static_cast<uint16_t>(dd));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SourceType, s);
    EXPECT_EQ(c->DestType, dd);
  }
  EXPECT_EQ(d.Find(1, 3), nullptr);
  EXPECT_LT(d.IndexOf(1, 3), 0);
}

TEST(ConverterDictionary, DuplicatePairIsRefused) {
  TOnDemandConverterDictionary d(8);
  d.Add(Pair(9, 1, &TDataConverters::Int32ToString));
  EXPECT_EQ(MessageOf<EDataTypeMappingError>([&] { d.Add(Pair(9, 1)); }),
            "List does not allow duplicates");
  EXPECT_EQ(d.GetCount(), 1);
  EXPECT_EQ(d.Find(9, 1)->Converter, &TDataConverters::Int32ToString);
}

TEST(ConverterDictionary, SetCapacity) {
  GFreed = 0;
  {
    TOnDemandConverterDictionary d(16);
    for (uint16_t i = 1; i <= 6; ++i) d.Add(std::make_unique<TCountedConverter>(i, 1));
    EXPECT_EQ(MessageOf<EDataTypeMappingError>([&] { d.SetCapacity(5); }),
              "List capacity out of bounds");
    EXPECT_EQ(d.GetCapacity(), 32);
    EXPECT_EQ(d.GetCount(), 6);
    d.SetCapacity(64);  // keeps every converter
    EXPECT_EQ(d.GetCapacity(), 128);
    EXPECT_EQ(GFreed, 0);
    for (uint16_t i = 1; i <= 6; ++i) EXPECT_NE(d.Find(i, 1), nullptr);
    d.SetCapacity(0);
    EXPECT_EQ(GFreed, 6);
    EXPECT_EQ(d.GetCapacity(), 0);
    EXPECT_EQ(d.GetCount(), 0);
    EXPECT_EQ(d.Find(1, 1), nullptr);
    d.Add(std::make_unique<TCountedConverter>(1, 1));
    EXPECT_EQ(d.GetCapacity(), 4);
  }
  EXPECT_EQ(GFreed, 7);  // the destructor frees what is left
  TOnDemandConverterDictionary d;
  EXPECT_THROW(d.SetCapacity(-1), EDataTypeMappingError);
  EXPECT_THROW(d.Rehash(3), EDataTypeMappingError);
  d.Add(Pair(1, 1));
  EXPECT_THROW(d.Rehash(0), EDataTypeMappingError);
  EXPECT_NE(d.Find(1, 1), nullptr);
}

TEST(ConverterDictionary, CopyOperations) {
  constexpr uint16_t T = 9, X = 1, N = 40;
  TOnDemandConverterDictionary d;
  d.Add(Pair(T, T, &TDataConverters::FloatToCurrency));
  d.Add(Pair(T, X, &TDataConverters::Int32ToString));
  d.Add(Pair(X, T, &TDataConverters::StringToInt32));
  d.Add(Pair(X, X));
  d.CopyForType(T, N);
  EXPECT_EQ(d.GetCount(), 7);
  ASSERT_NE(d.Find(N, T), nullptr);
  EXPECT_EQ(d.Find(N, T)->Converter, &TDataConverters::FloatToCurrency);
  ASSERT_NE(d.Find(N, X), nullptr);
  EXPECT_EQ(d.Find(N, X)->Converter, &TDataConverters::Int32ToString);
  ASSERT_NE(d.Find(X, N), nullptr);
  EXPECT_EQ(d.Find(X, N)->Converter, &TDataConverters::StringToInt32);
  EXPECT_EQ(d.Find(T, N), nullptr);
  EXPECT_EQ(d.Find(N, N), nullptr);
  // Again: the first clone already exists.
  EXPECT_THROW(d.CopyForType(T, N), EDataTypeMappingError);

  d.CopyWithSource(T, X, 50);
  d.CopyWithDest(T, X, 51);
  d.CopyWithSource(T, 60, 52);  // absent: nothing
  EXPECT_EQ(d.Find(50, X)->Converter, &TDataConverters::Int32ToString);
  EXPECT_EQ(d.Find(T, 51)->Converter, &TDataConverters::Int32ToString);
  EXPECT_EQ(d.Find(52, 60), nullptr);
}

// Fetch converters for one key with disjoint length ranges, registered in order.
TEST(FetchConverterDictionary, RangesAndOrder) {
  TFetchConverterDictionary d;
  d.Add(std::make_unique<TFetchConverter>(602, -1, 65535, -1, -1, 1, 1));
  struct Case {
    int32_t Length;
    int32_t Scale;
    bool Found;
  };
  for (Case c : {Case{100, -1, true},
                 {-1, -1, true},
                 {70000, -1, false},
                 {100, 5, true},
                 {65535, 0, true},
                 {65536, -1, false}}) {
    SCOPED_TRACE(c.Length);
    EXPECT_EQ(d.Find(602, c.Length, c.Scale, 1) != nullptr, c.Found);
  }
  EXPECT_EQ(d.Find(602, 100, -1, 2), nullptr);
  d.Add(std::make_unique<TFetchConverter>(602, 65536, -1, -1, -1, 1, 32));
  EXPECT_EQ(d.Find(602, 70000, -1, 1)->DataType, 32);
  EXPECT_EQ(d.Find(602, -1, -1, 1)->DataType, 1);
  EXPECT_EQ(d.Find(602, 100, -1, 1)->DataType, 1);
  // The exact key is a duplicate; other bounds are not.
  EXPECT_EQ(MessageOf<EDataTypeMappingError>(
                [&] { d.Add(std::make_unique<TFetchConverter>(602, -1, 65535, -1, -1, 1, 3)); }),
            "List does not allow duplicates");
  EXPECT_GE(d.IndexOf(602, 65536, -1, -1, -1, 1), 0);
  EXPECT_LT(d.IndexOf(602, 65536, -1, 0, -1, 1), 0);
  d.Add(std::make_unique<TFetchConverter>(603, -1, -1, 0, 4, 19, 19));
  EXPECT_NE(d.Find(603, 10, 4, 19), nullptr);
  EXPECT_EQ(d.Find(603, 10, 5, 19), nullptr);
  EXPECT_NE(d.Find(603, 10, -1, 19), nullptr);
}

// A probe run that wraps past the last slot keeps its order through a growth: the converter
// registered first still wins for an unknown length.
TEST(FetchConverterDictionary, WrappingRunSurvivesGrowth) {
  uint16_t key = 0;
  for (uint16_t t = 601; t < 2000 && !key; ++t)
    if ((TConverterDictionary::GetHash(t, 1) & 7) == 7) key = t;
  ASSERT_NE(key, 0);
  std::vector<uint16_t> fillers;  // keys with other home slots, away from the run
  for (uint16_t t = 601; t < 2000 && fillers.size() < 8; ++t) {
    int32_t h = TConverterDictionary::GetHash(t, 2);
    if ((h & 7) >= 2 && (h & 7) <= 5) fillers.push_back(t);
  }
  ASSERT_EQ(fillers.size(), 8u);

  TFetchConverterDictionary d(5);  // 8 slots, grows at the fifth converter
  ASSERT_EQ(d.GetCapacity(), 8);
  d.Add(std::make_unique<TFetchConverter>(key, -1, 65535, -1, -1, 1, 1));
  d.Add(std::make_unique<TFetchConverter>(key, 65536, -1, -1, -1, 1, 32));
  ASSERT_EQ(d.GetItems()[7].Hash, TConverterDictionary::GetHash(key, 1));
  ASSERT_EQ(d.GetItems()[0].Hash, TConverterDictionary::GetHash(key, 1));  // wrapped
  for (size_t i = 0; i < fillers.size(); ++i) {
    d.Add(std::make_unique<TFetchConverter>(fillers[i], -1, -1, -1, -1, 2, 2));
    SCOPED_TRACE(d.GetCapacity());
    EXPECT_EQ(d.Find(key, -1, -1, 1)->DataType, 1);
    EXPECT_EQ(d.Find(key, 70000, -1, 1)->DataType, 32);
    EXPECT_EQ(d.Find(key, 10, -1, 1)->DataType, 1);
  }
  EXPECT_EQ(d.GetCapacity(), 32);
  for (uint16_t f : fillers) EXPECT_NE(d.Find(f, 1, 1, 2), nullptr);
}

TEST(ConverterManager, FetchRegistrations) {
  TConverterManager m;
  EXPECT_EQ(m.GetFetchConverters().GetCapacity(), 512);
  EXPECT_EQ(m.GetOnDemandConverters().GetCapacity(), 4096);
  EXPECT_EQ(m.GetDBProvider(), 0);
  EXPECT_EQ(m.GetDateFormat(), "");
  EXPECT_EQ(m.GetTimeFormat(), "");
  EXPECT_EQ(m.GetDateTimeFormat(), "");
  std::vector<int> growths;
  int32_t capacity = m.GetFetchConverters().GetCapacity();
  for (int i = 0; i < 333; ++i) {
    uint16_t db = static_cast<uint16_t>(601 + i % 33);
    uint16_t field = static_cast<uint16_t>(1 + i / 33);
    m.AddFetchConverterForRange(db, i, i, -1, -1, field);
    if (m.GetFetchConverters().GetCapacity() != capacity) {
      growths.push_back(i + 1);
      capacity = m.GetFetchConverters().GetCapacity();
    }
  }
  EXPECT_EQ(growths, std::vector<int>{257});
  EXPECT_EQ(capacity, 1024);
  EXPECT_EQ(m.GetFetchConverters().GetCount(), 333);
  for (int i = 0; i < 333; ++i) {
    uint16_t db = static_cast<uint16_t>(601 + i % 33);
    uint16_t field = static_cast<uint16_t>(1 + i / 33);
    TFetchConverter* c = m.GetFetchConverter(db, i, -1, field);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->DBLengthMin, i);
    EXPECT_EQ(c->DataType, field);
  }
  EXPECT_EQ(m.GetOnDemandConverters().GetCapacity(), 4096);  // the standard set needs no growth
}

TEST(ConverterManager, FetchForms) {
  TConverterManager m;
  m.AddFetchConverter(601, 9);
  m.AddFetchConverterWithMethods(601, 13, 9, &TDataConverters::Int32ToUInt32,
                                 &TDataConverters::UInt32ToInt32);  // fdtUInt32 as fdtInt32
  m.AddFetchConverterForRangeWithMethods(602, 1, 10, 0, 2, 1, 3);
  TFetchConverter* c = m.GetFetchConverter(601, -1, -1, 9);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->DataType, 9);
  EXPECT_EQ(c->Converter, nullptr);
  c = m.GetFetchConverter(601, 4, 0, 13);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->FieldType, 13);
  EXPECT_EQ(c->DataType, 9);
  EXPECT_EQ(c->Converter, &TDataConverters::Int32ToUInt32);
  EXPECT_EQ(c->ReverseConverter, &TDataConverters::UInt32ToInt32);
  EXPECT_EQ(m.GetFetchConverter(9, -1, -1, 601), nullptr);
  c = m.GetFetchConverter(602, 10, 2, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->DataType, 3);
  EXPECT_EQ(m.GetFetchConverter(602, 11, 2, 1), nullptr);
  EXPECT_THROW(m.AddFetchConverter(601, 9), EDataTypeMappingError);
  m.ClearFetchConverters();
  EXPECT_EQ(m.GetFetchConverter(601, -1, -1, 9), nullptr);
  m.AddFetchConverter(601, 9);
  EXPECT_NE(m.GetFetchConverter(601, -1, -1, 9), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Type registry and rules

// A manager with date formats of its own, and a rules class that serves it.
struct TFormatManager : TConverterManager {
  std::string GetDateFormat() const override { return "dd.mm.yyyy"; }
  std::string GetTimeFormat() const override { return "hh:nn"; }
  std::string GetDateTimeFormat() const override { return "dd.mm.yyyy hh:nn"; }
};

template <typename M>
struct TRulesClassWith : TQVMapRulesClass {
  TConverterManager& GetConverterManager() const override {
    static M manager;
    return manager;
  }
};

class MapRules : public ::testing::Test {
 protected:
  void SetUp() override {
    InitQVDataTypeMap();
    DBTypeInfos().Add(601, "INTEGER", false, false);
    DBTypeInfos().Add(602, "VARCHAR", true, false);
    DBTypeInfos().Add(603, "NUMERIC", true, true);
    DBTypeInfos().Add(701, "TEXT", true, false);
  }
  void TearDown() override { DoneQVDataTypeMap(); }
};

TEST(DBTypeInfosUnit, UsedOutsideItsLifetime) {
  EXPECT_THROW(DBTypeInfos(), EAssertionFailed);
  TQVMapRules rules;
  EXPECT_THROW(rules.AddRule("", 601, -1, -1, -1, -1, 1, -1, -1, false, ""), EAssertionFailed);
  EXPECT_EQ(rules.Count(), 0);
}

TEST_F(MapRules, TypeRegistry) {
  TDBTypeInfos& infos = DBTypeInfos();
  infos.Add(602, "CHARACTER VARYING", false, false);
  EXPECT_EQ(infos.GetCount(), 4);
  EXPECT_EQ(infos.FindTypeInfo(602)->Name, "VARCHAR");
  EXPECT_TRUE(infos.FindTypeInfo(602)->LengthAllowed);
  EXPECT_EQ(infos.FindTypeInfo(604), nullptr);
  EXPECT_EQ(infos.FindTypeInfo(701)->GetDBProvider(), 700);
  struct Case {
    const char* Name;
    uint16_t Provider;
    int Found;  // code, or 0
  };
  for (Case c : {Case{"varchar", 0, 602},
                 {"  Varchar\t", 600, 602},
                 {"VARCHAR", 700, 0},
                 {"text", 0, 701},
                 {"text", 700, 701},
                 {"text", 600, 0},
                 {"VAR CHAR", 0, 0},
                 {"", 0, 0}}) {
    SCOPED_TRACE(c.Name);
    TDBTypeInfo* info = infos.FindTypeInfoByName(c.Name, c.Provider);
    EXPECT_EQ(info ? info->DBType : 0, c.Found);
  }
  infos.Delete(0);
  EXPECT_EQ(infos.FindTypeInfo(601), nullptr);
  infos.Clear();
  EXPECT_EQ(infos.GetCount(), 0);
}

TEST_F(MapRules, InvalidRules) {
  TQVMapRules rules;
  struct Case {
    const char* FieldName;
    uint16_t DBType;
    int32_t LMin, LMax, SMin, SMax;
    const char* Message;
  };
  const Case cases[] = {
      {"", 0, -1, -1, -1, -1, "Database type is not defined"},
      {"", 999, -1, -1, -1, -1, "Unsupported database type: 999"},
      {"A", 65535, -1, -1, -1, -1, "Unsupported database type: 65535"},
      {"", 601, 1, -1, -1, -1, "Length can't be specified for the \"INTEGER\" database type"},
      {"", 601, -1, 5, 1, 2, "Length can't be specified for the \"INTEGER\" database type"},
      {"", 602, -1, -1, 0, -1, "Scale can't be specified for the \"VARCHAR\" database type"},
      {"", 602, 1, 9, -1, 3, "Scale can't be specified for the \"VARCHAR\" database type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    rules.IgnoreInvalidRules = false;
    EXPECT_EQ(MessageOf<EInvalidDBTypeMapping>([&] {
                rules.AddRule(c.FieldName, c.DBType, c.LMin, c.LMax, c.SMin, c.SMax, 1, -1, -1,
                              false, "");
              }),
              c.Message);
    rules.IgnoreInvalidRules = true;
    EXPECT_EQ(
        rules.AddRule(c.FieldName, c.DBType, c.LMin, c.LMax, c.SMin, c.SMax, 1, -1, -1, false, ""),
        nullptr);
    EXPECT_EQ(rules.Count(), 0);
    auto e =
        DBTypeInfos().CheckTypeInfo(c.DBType, c.LMin, c.LMax, c.SMin, c.SMax, c.FieldName[0] == 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Message, c.Message);
  }
  EXPECT_EQ(DBTypeInfos().CheckTypeInfo(0, 1, 2, 3, 4, false), nullptr);
  EXPECT_EQ(DBTypeInfos().CheckTypeInfo(603, 1, 2, 3, 4, true), nullptr);
  EXPECT_TRUE(EInvalidDBTypeMapping("x").InheritsFromName("EDataTypeMappingError"));
  EXPECT_EQ(EDataTypeMappingError().Message, "Unexpected data type mapping error");
  EXPECT_EQ(EDataMappingError("Field: %s", {"A"}).Message, "Field: A");
}

TEST_F(MapRules, AddRuleStoresEveryValue) {
  TQVMapRules rules;
  EXPECT_TRUE(rules.MappingEnabled);
  EXPECT_FALSE(rules.IgnoreInvalidRules);
  TQVMapRule* r = rules.AddRule("Price", 603, 1, 18, 0, 4, fdtBCD, 12, 2, true, "0.00");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rules.Count(), 1);
  EXPECT_EQ(rules.GetItem(0), r);
  EXPECT_EQ(r->FieldName, "Price");
  EXPECT_EQ(r->DBType, 603);
  EXPECT_EQ(r->GetDBProvider(), 600);
  EXPECT_EQ(r->DBLengthMin, 1);
  EXPECT_EQ(r->DBLengthMax, 18);
  EXPECT_EQ(r->DBScaleMin, 0);
  EXPECT_EQ(r->DBScaleMax, 4);
  EXPECT_EQ(r->FieldType, fdtBCD);
  EXPECT_EQ(r->FieldLength, 12);
  EXPECT_EQ(r->FieldScale, 2);
  EXPECT_TRUE(r->IgnoreErrors);
  EXPECT_EQ(r->Format, "0.00");

  // Copies between rules: every value, the field type between TQVMapRules only.
  TQVMapRules other;
  TQVMapRule* copy = static_cast<TQVMapRule*>(other.Add());
  copy->Assign(*r);
  EXPECT_EQ(copy->FieldName, "Price");
  EXPECT_EQ(copy->DBScaleMax, 4);
  EXPECT_EQ(copy->Format, "0.00");
  EXPECT_EQ(copy->FieldType, fdtBCD);
  TMapRule plain(nullptr);
  plain.Assign(*r);
  EXPECT_EQ(plain.FieldLength, 12);
  TQVMapRule fresh(nullptr);
  EXPECT_EQ(fresh.DBLengthMin, -1);
  EXPECT_EQ(fresh.FieldScale, -1);
  EXPECT_EQ(fresh.FieldType, 0);
  fresh.Assign(plain);
  EXPECT_EQ(fresh.FieldName, "Price");
  EXPECT_EQ(fresh.FieldType, 0);

  std::unique_ptr<TQVMapRules> made = TQVMapRulesClass::Instance().Create();
  EXPECT_EQ(&made->ClassType(), &TQVMapRulesClass::Instance());
  EXPECT_TRUE(made->MappingEnabled);
  EXPECT_NE(dynamic_cast<TQVMapRule*>(made->Add()), nullptr);
}

TEST_F(MapRules, DefaultFormats) {
  TRulesClassWith<TFormatManager> withFormats;
  TRulesClassWith<TConverterManager> withBase;
  TQVMapRules rules(withFormats);
  TQVMapRules baseRules(withBase);
  struct Case {
    uint16_t FieldType;
    const char* Format;
  };
  for (Case c : {Case{fdtDate, "dd.mm.yyyy"},
                 {fdtTime, "hh:nn"},
                 {fdtDateTime, "dd.mm.yyyy hh:nn"},
                 {fdtSQLTimeStamp, "dd.mm.yyyy hh:nn"},
                 {fdtSQLTimeStampOffset, "dd.mm.yyyy hh:nn"},
                 {fdtString, ""},
                 {fdtInt32, ""}}) {
    SCOPED_TRACE(c.FieldType);
    EXPECT_EQ(rules.AddRule("", 602, -1, -1, -1, -1, c.FieldType, -1, -1, false, "")->Format,
              c.Format);
    EXPECT_EQ(rules.AddRule("", 602, -1, -1, -1, -1, c.FieldType, -1, -1, false, "yy")->Format,
              "yy");
    EXPECT_EQ(baseRules.AddRule("", 602, -1, -1, -1, -1, c.FieldType, -1, -1, false, "")->Format,
              "");
  }
  // The base rules class has no manager: a date rule without a format fails and adds nothing.
  TQVMapRules plain;
  std::string message = MessageOf<EAssertionFailed>(
      [&] { plain.AddRule("", 602, -1, -1, -1, -1, fdtDate, -1, -1, false, ""); });
  EXPECT_NE(message.find("QVDataTypeMap"), std::string::npos) << message;
  EXPECT_EQ(plain.Count(), 0);
  EXPECT_NE(plain.AddRule("", 602, -1, -1, -1, -1, fdtDate, -1, -1, false, "yyyy"), nullptr);
  EXPECT_THROW(TQVMapRulesClass::Instance().GetConverterManager(), EAssertionFailed);
}

TEST_F(MapRules, RuleMatchesBounds) {
  TQVMapRules rules;
  TQVMapRule* r = rules.AddRule("", 603, 10, 20, 2, 4, 1, -1, -1, false, "");
  struct Case {
    uint16_t DBType;
    int32_t Length, Scale;
    bool Match;
  };
  const Case cases[] = {{603, 10, 2, true},  {603, 20, 4, true},  {603, -1, -1, true},
                        {603, 15, -1, true}, {603, -1, 3, true},  {603, 9, 3, false},
                        {603, 21, 3, false}, {603, 15, 1, false}, {603, 15, 5, false},
                        {602, 15, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.DBType << " " << c.Length << " " << c.Scale);
    EXPECT_EQ(TQVMapRules::RuleMatches(*r, c.DBType, c.Length, c.Scale), c.Match);
    EXPECT_EQ(rules.FindRuleByDBType(c.DBType, c.Length, c.Scale) == r, c.Match);
  }
}

TEST_F(MapRules, FindRules) {
  TQVMapRules rules;
  TQVMapRule* byType = rules.AddRule("", 602, -1, -1, -1, -1, 3, -1, -1, false, "");
  TQVMapRule* anyType = rules.AddRule("Name", 0, 5, 6, 1, 1, 1, -1, -1, false, "");
  TQVMapRule* other = rules.AddRule("Code", 601, -1, -1, -1, -1, 10, -1, -1, false, "");
  TQVMapRule* code = rules.AddRule("CODE", 602, 1, 10, -1, -1, 1, -1, -1, false, "");
  TQVMapRule* wide = rules.AddRule("Notes", 603, -1, -1, -1, -1, 3, -1, -1, false, "");

  struct Case {
    const char* Name;
    uint16_t DBType;
    int32_t Length;
    TQVMapRule* Rule;
  };
  const Case cases[] = {
      {"NAME", 603, 100, anyType},  // type 0: any type, bounds not looked at
      {"name", 601, -1, anyType},   {"Code", 602, 5, code},  // the 601 rule is skipped
      {"code", 601, 5, other},      {"Code", 602, 50, nullptr}, {"Code ", 602, 5, nullptr},
      {"Missing", 602, 5, nullptr}, {"", 602, 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(rules.FindRuleByFieldName(c.Name, c.DBType, c.Length, -1), c.Rule);
  }
  // By type: the first rule of the type, named rules included, rules of type 0 never.
  EXPECT_EQ(rules.FindRuleByDBType(602, 5, -1), byType);
  EXPECT_EQ(rules.FindRuleByDBType(601, -1, -1), other);
  EXPECT_EQ(rules.FindRuleByDBType(603, -1, -1), wide);
  EXPECT_EQ(rules.FindRuleByDBType(0, -1, -1), nullptr);
  EXPECT_EQ(rules.FindRuleByDBType(701, -1, -1), nullptr);
}

}  // namespace
}  // namespace tvx
