// The standard converter table, checked against pairs, names and calculators derived here from
// the registration rows and the naming rule, independently of the generator.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "typemap/QVDataConverters.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {
namespace {

const std::map<int, std::string> cNames = {{1, "String"},
                                           {2, "ExtString"},
                                           {3, "WideString"},
                                           {4, "ExtWideString"},
                                           {7, "Int8"},
                                           {8, "Int16"},
                                           {9, "Int32"},
                                           {10, "Int64"},
                                           {11, "UInt8"},
                                           {12, "UInt16"},
                                           {13, "UInt32"},
                                           {14, "UInt64"},
                                           {15, "Single"},
                                           {16, "Float"},
                                           {17, "Extended"},
                                           {18, "Currency"},
                                           {19, "BCD"},
                                           {20, "FMTBCD"},
                                           {21, "Date"},
                                           {22, "Time"},
                                           {23, "DateTime"},
                                           {24, "SQLTimeStamp"},
                                           {25, "SQLTimeStampOffset"},
                                           {26, "Boolean"},
                                           {27, "Bytes"},
                                           {28, "VarBytes"},
                                           {29, "ExtBytes"},
                                           {30, "ExtVarBytes"},
                                           {31, "Blob"},
                                           {32, "Memo"},
                                           {33, "WideMemo"},
                                           {34, "Variant"},
                                           {39, "Guid"}};

using Codes = std::vector<int>;

bool In(int c, const Codes& set) {
  for (int x : set)
    if (x == c) return true;
  return false;
}

Codes Cat(std::initializer_list<Codes> parts) {
  Codes r;
  for (const Codes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

const Codes cNumeric = {7, 11, 8, 12, 9, 13, 10, 14, 15, 16, 18, 17};
const Codes cText = {1, 2, 3, 4};
const Codes cBytes = {27, 28, 29, 30};
const Codes cBlobs = {31, 32, 33};

std::vector<std::pair<int, int>> StandardPairs() {
  std::vector<std::pair<int, Codes>> rows;
  const Codes tail = {19, 20, 1, 2, 3, 4, 27, 28, 30, 34};
  const Codes dates = {21, 22, 23, 24, 25};
  rows.push_back({26, Cat({cNumeric, tail})});
  for (int n : cNumeric) {
    Codes others;
    for (int x : cNumeric)
      if (x != n) others.push_back(x);
    rows.push_back({n, Cat({{26}, others, tail})});
  }
  for (int s : {19, 20}) rows.push_back({s, Cat({{26}, cNumeric, tail})});
  rows.push_back({21, {23, 24, 25, 1, 2, 3, 4, 27, 28, 30, 34}});
  rows.push_back({22, {23, 24, 25, 1, 2, 3, 4, 27, 28, 30, 34}});
  rows.push_back({23, {21, 22, 24, 25, 1, 2, 3, 4, 27, 28, 30, 34}});
  rows.push_back({24, {21, 22, 23, 25, 1, 2, 3, 4, 27, 28, 30}});
  rows.push_back({25, {21, 22, 23, 24, 1, 2, 3, 4, 27, 28, 30}});
  for (int s : cText)
    rows.push_back({s, Cat({{26}, cNumeric, {19, 20}, dates, cText, {27, 28, 30, 34, 39}})});
  rows.push_back({32, Cat({{26}, cNumeric, {19, 20}, dates, cText, {33, 27, 28, 29, 30}})});
  rows.push_back({33, Cat({{26}, cNumeric, {19, 20}, dates, cText, {32, 27, 28, 29, 30}})});
  rows.push_back({31, Cat({{26}, cNumeric, {19, 20}, dates, cText, {32, 33, 27, 28, 30, 34}})});
  for (int s : cBytes)
    rows.push_back({s, Cat({{26}, cNumeric, {19, 20}, dates, cText, cBytes, {34, 31, 39}})});
  rows.push_back({34, Cat({{26}, cNumeric, {19, 20, 21, 22, 23}, cText, {27, 28, 30}})});
  rows.push_back({39, {1, 2, 3, 4, 27, 28, 30}});
  std::vector<std::pair<int, int>> pairs;
  for (auto& [s, ds] : rows)
    for (int d : ds) pairs.push_back({s, d});
  return pairs;
}

std::string ProcName(int a, int b, bool forward) {
  if ((a == 16 && b == 18) || (a == 18 && b == 16)) return "FloatToCurrency";
  if (forward && a == 18 && b == 19) return "CurrencyToBCD";
  if (a == 18) a = 16;
  if (b == 18) b = 16;
  const std::string& na = cNames.at(a);
  const std::string& nb = cNames.at(b);
  if (In(a, cBlobs) && In(b, cBlobs)) return "BlobToBlob";
  if (In(a, cBlobs) && In(b, cBytes)) return "BlobTo" + nb;
  if ((a == 31 || a == 32) && (b == 1 || b == 2)) return "BlobTo" + nb;
  if (In(a, cBytes) && In(b, cBlobs)) return na + "ToBlob";
  if ((a == 1 || a == 2) && (b == 31 || b == 32)) return na + "ToBlob";
  if (a == 20 && b == 19) return "FMTBCDToBCDValue";
  return na + "To" + nb;
}

std::pair<TCalcSizeFunc, TCalcSizeFunc> Sizes(int a, int b) {
  using S = TSizeConverters;
  const Codes bcd = {19, 20}, narrow = {1, 2}, wide = {3, 4}, fixedBytes = {27, 28, 30};
  if (In(a, bcd) && In(b, bcd)) return {&S::SameSize, &S::SameSize};
  if ((In(a, cText) && In(b, cText)) || (In(a, narrow) && In(b, fixedBytes)) ||
      (In(a, cBytes) && In(b, narrow)) || (In(a, cBytes) && In(b, cBytes)))
    return {&S::SameSize, nullptr};
  if (In(a, wide) && In(b, fixedBytes)) return {&S::DoubleSize, nullptr};
  if (In(a, cBytes) && In(b, wide)) return {&S::HalfSize, nullptr};
  if (In(b, bcd) && (In(a, cText) || In(a, cNumeric) || a == 26 || In(a, cBytes)))
    return {&S::ZeroSize, &S::ZeroSize};
  if ((b == 39 && (In(a, cText) || In(a, cBytes))) ||
      (a == 39 && (In(b, cText) || In(b, fixedBytes))))
    return {&S::GuidTextSize, nullptr};
  return {nullptr, nullptr};
}

class StandardTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FManager = new TConverterManager(); }
  static void TearDownTestSuite() {
    delete FManager;
    FManager = nullptr;
  }
  static TConverterManager* FManager;
};
TConverterManager* StandardTable::FManager = nullptr;

TEST_F(StandardTable, PairsNamesAndCalculators) {
  const std::vector<std::pair<int, int>> pairs = StandardPairs();
  ASSERT_EQ(pairs.size(), 748u);
  EXPECT_EQ(FManager->GetOnDemandConverters().GetCount(), 748);
  std::set<std::pair<int, int>> registered(pairs.begin(), pairs.end());
  ASSERT_EQ(registered.size(), 748u);

  std::set<std::string> converters, all;
  std::map<std::string, int> calculators;
  int withCalculators = 0;
  for (auto [s, d] : pairs) {
    SCOPED_TRACE(testing::Message() << s << " -> " << d);
    const TOnDemandConverter* c =
        FManager->GetOnDemandConverter(static_cast<uint16_t>(s), static_cast<uint16_t>(d));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SourceType, s);
    EXPECT_EQ(c->DestType, d);
    const std::string conv = ProcName(s, d, true), rev = ProcName(d, s, false);
    EXPECT_EQ(TDataConverters::ProcedureName(c->Converter), conv);
    EXPECT_EQ(TDataConverters::ProcedureName(c->ReverseConverter), rev);
    converters.insert(conv);
    all.insert(conv);
    all.insert(rev);
    auto [len, scale] = Sizes(s, d);
    EXPECT_EQ(c->CalcLength, len);
    EXPECT_EQ(c->CalcScale, scale);
    if (len || scale) ++withCalculators;
    for (TCalcSizeFunc f : {c->CalcLength, c->CalcScale}) {
      if (f == &TSizeConverters::SameSize) ++calculators["SameSize"];
      if (f == &TSizeConverters::DoubleSize) ++calculators["DoubleSize"];
      if (f == &TSizeConverters::HalfSize) ++calculators["HalfSize"];
      if (f == &TSizeConverters::GuidTextSize) ++calculators["GuidTextSize"];
      if (f == &TSizeConverters::ZeroSize) ++calculators["ZeroSize"];
    }
  }
  EXPECT_EQ(all.size(), 783u);
  EXPECT_EQ(converters.size(), 690u);
  EXPECT_EQ(all.size() - converters.size(), 93u);
  EXPECT_EQ(withCalculators, 121);
  // Pairs per calculator (a pair with both calculators counts once).
  EXPECT_EQ(calculators["SameSize"], 50 + 4);
  EXPECT_EQ(calculators["DoubleSize"], 6);
  EXPECT_EQ(calculators["HalfSize"], 8);
  EXPECT_EQ(calculators["ZeroSize"], 2 * 42);
  EXPECT_EQ(calculators["GuidTextSize"], 15);

  // The class holds exactly these procedures, each at its own address.
  std::set<std::string> tableNames;
  std::set<TConvertProcedure> addresses;
  for (const TConverterProcedureInfo& info : TDataConverters::ProcedureTable()) {
    tableNames.insert(info.Name);
    addresses.insert(info.Procedure);
    EXPECT_EQ(TDataConverters::ProcedureName(info.Procedure), std::string(info.Name));
  }
  EXPECT_EQ(tableNames, all);
  EXPECT_EQ(addresses.size(), 783u);

  // No other pair of codes 0 to 156.
  int others = 0;
  for (int s = 0; s <= 156; ++s)
    for (int d = 0; d <= 156; ++d)
      if (!registered.count({s, d}) &&
          FManager->GetOnDemandConverter(static_cast<uint16_t>(s), static_cast<uint16_t>(d)))
        ++others;
  EXPECT_EQ(others, 0);
}

TEST_F(StandardTable, NamedCases) {
  struct Case {
    int S, D;
    const char* Converter;  // nullptr: the pair is not registered
    const char* Reverse;
  };
  const Case cases[] = {
      {7, 29, nullptr, nullptr},
      {29, 7, "ExtBytesToInt8", "Int8ToExtBytes"},
      {19, 18, "BCDToFloat", "FloatToBCD"},
      {19, 16, "BCDToFloat", "FloatToBCD"},
      {18, 19, "CurrencyToBCD", "BCDToFloat"},
      {16, 18, "FloatToCurrency", "FloatToCurrency"},
      {18, 16, "FloatToCurrency", "FloatToCurrency"},
      {18, 9, "FloatToInt32", "Int32ToFloat"},
      {20, 19, "FMTBCDToBCDValue", "BCDToFMTBCD"},
      {21, 34, "DateToVariant", "VariantToDate"},
      {24, 34, nullptr, nullptr},
      {25, 34, nullptr, nullptr},
      {34, 24, nullptr, nullptr},
      {34, 25, nullptr, nullptr},
      {34, 29, nullptr, nullptr},
      {29, 34, "ExtBytesToVariant", "VariantToExtBytes"},
      {31, 29, nullptr, nullptr},
      {32, 29, "BlobToExtBytes", "ExtBytesToBlob"},
      {33, 29, "BlobToExtBytes", "ExtBytesToBlob"},
      {39, 29, nullptr, nullptr},
      {29, 39, "ExtBytesToGuid", "GuidToExtBytes"},
      {32, 27, "BlobToBytes", "BytesToBlob"},
      {31, 32, "BlobToBlob", "BlobToBlob"},
      {32, 1, "BlobToString", "StringToBlob"},
      {33, 1, "WideMemoToString", "StringToWideMemo"},
      {7, 7, nullptr, nullptr},
      {1, 1, "StringToString", "StringToString"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.S << " -> " << c.D);
    const TOnDemandConverter* conv =
        FManager->GetOnDemandConverter(static_cast<uint16_t>(c.S), static_cast<uint16_t>(c.D));
    if (!c.Converter) {
      EXPECT_EQ(conv, nullptr);
      continue;
    }
    ASSERT_NE(conv, nullptr);
    EXPECT_STREQ(TDataConverters::ProcedureName(conv->Converter), c.Converter);
    EXPECT_STREQ(TDataConverters::ProcedureName(conv->ReverseConverter), c.Reverse);
  }
  EXPECT_EQ(FManager->GetOnDemandConverter(1, 1)->CalcLength, &TSizeConverters::SameSize);
  EXPECT_EQ(FManager->GetOnDemandConverter(26, 19)->CalcLength, &TSizeConverters::ZeroSize);
  EXPECT_EQ(FManager->GetOnDemandConverter(26, 19)->CalcScale, &TSizeConverters::ZeroSize);
  EXPECT_EQ(FManager->GetOnDemandConverter(19, 26)->CalcLength, nullptr);
  EXPECT_EQ(FManager->GetOnDemandConverter(19, 26)->CalcScale, nullptr);
  EXPECT_STREQ(TDataConverters::ProcedureName(nullptr), "");
  // A second registration of a standard pair is refused.
  TConverterManager m;
  EXPECT_THROW(m.AddOnDemandConverter(1, 1, nullptr, nullptr), EDataTypeMappingError);
  m.AddOnDemandConverter(9, 151, &TDataConverters::Int32ToString, nullptr);
  EXPECT_NE(m.GetOnDemandConverter(9, 151), nullptr);
  EXPECT_EQ(FManager->GetOnDemandConverter(9, 151), nullptr);
}

// Every procedure of the standard table has a body: the generator writes no stubs, so a
// missing one fails the link.
TEST(DataConverters, EveryProcedureHasABody) {
  for (const TConverterProcedureInfo& info : TDataConverters::ProcedureTable()) {
    SCOPED_TRACE(info.Name);
    EXPECT_TRUE(info.Implemented);
    EXPECT_TRUE(TDataConverters::IsImplemented(info.Procedure));
  }
  EXPECT_EQ(TDataConverters::ProcedureTable().size(), 783u);
  EXPECT_FALSE(TDataConverters::IsImplemented(nullptr));
}

TEST(DataConverters, FloatToCurrencyCopiesTheDouble) {
  EXPECT_TRUE(TDataConverters::IsImplemented(&TDataConverters::FloatToCurrency));
  for (double v : {0.0, -1.5, 1e300, 922337203685477.5807}) {
    SCOPED_TRACE(v);
    double dest = 7;
    TConvertInfo ci;
    ci.Source = &v;
    ci.Dest = &dest;
    EXPECT_EQ(TDataConverters::FloatToCurrency(ci), csSuccess);
    EXPECT_EQ(std::memcmp(&dest, &v, sizeof v), 0);
  }
}

}  // namespace
}  // namespace tvx
