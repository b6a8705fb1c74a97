// Record set fields: the record layout with its extra areas, value mapping through converters,
// encrypted fields decrypted on arrival, and column origins from the select list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/QVAccessConnection.h"
#include "common/TestTools.h"
#include "memdata/MemDataBlob.h"
#include "tests/access/AccessFakes.h"

namespace tvx {
namespace {

using test::MessageOf;
using test::TFakeColumn;
using test::TFakeConnection;
using test::TFakeRecordSet;
using H = TItemHeader;

constexpr uint16_t cDBSmallInt = 651;
constexpr uint16_t cDBVarChar = 652;
constexpr uint16_t cDBVarBinary = 653;

struct TStandardRules : TQVMapRulesClass {
  TConverterManager& GetConverterManager() const override {
    static TConverterManager manager;
    return manager;
  }
  static const TStandardRules& Instance() {
    static const TStandardRules instance;
    return instance;
  }
};

// The fake provider with database types and actual names on its fields.
class TTypedRecordSet : public TFakeRecordSet {
 public:
  explicit TTypedRecordSet(TCreateKey Key) : TFakeRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TTypedRecordSet>(); }
  void InternalInitFieldDescs() override {
    TFakeRecordSet::InternalInitFieldDescs();
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      auto* F = static_cast<TQVFieldDesc*>(Fields->Items(i));
      F->ActualName = F->Name;
      if (static_cast<size_t>(i) < DBTypes.size()) {
        F->DBType = DBTypes[static_cast<size_t>(i)];
        F->DBLength = F->Length;
      }
    }
  }
  // The fake provider writes blob values into objects the record holds.
  void InitRecord(uint8_t* RecBuf) override {
    TFakeRecordSet::InitRecord(RecBuf);
    if (FetchingNow) CreateComplexFields(RecBuf, true);
  }
  std::vector<uint16_t> DBTypes;
};

class Mapping : public ::testing::Test {
 protected:
  void SetUp() override {
    InitQVDataTypeMap();
    DBTypeInfos().Add(cDBSmallInt, "SMALLINT", false, false);
    DBTypeInfos().Add(cDBVarChar, "VARCHAR", true, false);
    DBTypeInfos().Add(cDBVarBinary, "VARBINARY", true, false);
    Conn = TFakeConnection::Create();
    Owned<TQVRecordSet> made = TTypedRecordSet::Create();
    Rs.reset(static_cast<TTypedRecordSet*>(made.release()));
    Rs->SetConnection(Conn.get());
    Rs->SetSQL("SELECT a FROM t");
    Rs->MapRules = std::make_unique<TQVMapRules>(TStandardRules::Instance());
  }
  void TearDown() override {
    TData::FreeRecBuf(Rec);
    Rs.reset();
    Conn.reset();
    DoneQVDataTypeMap();
  }
  void Describe(std::vector<TFakeColumn> Columns, std::vector<uint16_t> DBTypes = {}) {
    Rs->Columns = std::move(Columns);
    Rs->DBTypes = std::move(DBTypes);
    Rs->InitFields();
  }
  TQVFieldDesc& Field(int32_t i) { return *static_cast<TQVFieldDesc*>(Rs->Fields->Items(i)); }
  // A record with an Int16 value in field 0.
  uint8_t* RecordWith(int16_t Value) {
    Rec = Rs->AllocRecBuf();
    Rs->InitRecord(Rec);
    // The stored Int16, written past the mapping.
    std::memcpy(Rec + Field(0).DataOffset, &Value, sizeof Value);
    Rs->TData::SetNull(&Field(0), Rec, false);
    return Rec;
  }
  void AddOwnRule(std::string_view Name, uint16_t DBType, uint16_t FieldType, int32_t Length = -1,
                  bool Ignore = false) {
    Rs->MapRules->AddRule(Name, DBType, -1, -1, -1, -1, FieldType, Length, -1, Ignore, "");
  }

  // The record set's encryptor for the named fields.
  void EncryptFields(const char* Names) {
    Encryptor.SetPassword("pass phrase");
    Rs->Encryptor = &Encryptor;
    Rs->EncryptedFields = Names;
  }

  TQVEncryptor Encryptor;
  Owned<TFakeConnection> Conn;
  Owned<TTypedRecordSet> Rs;
  uint8_t* Rec = nullptr;
};

// ---- layout ----

TEST_F(Mapping, LayoutPlacesWideTextEvenAndAddsTheExtraAreas) {
  Describe({{"A", fdtInt8}, {"W", fdtWideString, 4}});
  EXPECT_EQ(Field(1).Offset, 2);
  EXPECT_EQ(Field(1).DataOffset, 4);
  Describe({{"B", fdtString, 2}, {"W", fdtWideString, 4}});
  ASSERT_EQ(Field(0).Size % 2, 1);
  EXPECT_EQ(Field(1).Offset, Field(0).Size + 1) << "one pad byte after an odd size";
  const int32_t plain = Rs->Layout.RecordSize;

  std::vector<TFakeColumn> nine;
  static const char* names[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"};
  for (const char* n : names) nine.push_back({n, fdtInt32});
  Rs->ExtraNullBits = true;
  Describe(nine);
  const int32_t ind = Rs->Layout.DataSize + 9;
  EXPECT_EQ(Rs->GetExtraNullBitsOffset(), ind);
  EXPECT_EQ(Rs->Layout.RecordSize, ind + 2 + ((ind + 2) & 1));
  EXPECT_EQ(Rs->Layout.RecordSize % 2, 0);
  Rec = Rs->AllocRecBuf();
  Rs->InitRecord(Rec);
  EXPECT_FALSE(Rs->GetNullBit(&Field(8), Rec));
  Rs->SetNullBit(&Field(8), Rec, true);
  EXPECT_EQ(Rec[ind + 1], 1) << "field 9 is bit 0 of the second byte";
  EXPECT_EQ(Rec[ind], 0);
  EXPECT_TRUE(Rs->GetNullBit(&Field(8), Rec));
  EXPECT_FALSE(Rs->GetNullBit(&Field(0), Rec));
  TData::FreeRecBuf(Rec);
  Rec = nullptr;

  // Smart fetch adds the state byte, the row slot and the item reference.
  Rs->ExtraNullBits = false;
  Describe({{"B", fdtString, 2}, {"W", fdtWideString, 4}});
  EXPECT_EQ(Rs->Layout.RecordSize, plain);
  Rs->SmartFetchState = sfMetaInfo;
  Rs->CalcRecordSize();
  const int32_t end = Rs->Layout.DataSize + 2 + 1 + 4 + 8;
  EXPECT_EQ(Rs->Layout.RecordSize, end + (end & 1));
  Rs->SmartFetchState = sfNone;
}

TEST_F(Mapping, EncryptedFieldsGetOneBitEach) {
  EncryptFields("F1;F2,F3 ;F4;F5;F6;F7;F8;F9");
  std::vector<TFakeColumn> cols;
  static const char* names[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "X"};
  for (const char* n : names) cols.push_back({n, fdtString, 10});
  Describe(cols);
  const std::vector<int32_t> expected = {1, 2, 4, 8, 16, 32, 64, 128, 257, -1};
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(Field(i).EncryptedBit, expected[i]) << names[i];
  EXPECT_EQ(Rs->GetEncryptBitsOffset(), Rs->Layout.DataSize + 10);
  EXPECT_EQ(Rs->Layout.RecordSize, Rs->Layout.DataSize + 12);
}

// ---- mapping ----

TEST_F(Mapping, RulesThatFitLeaveTheFieldUnmapped) {
  AddOwnRule("", cDBVarChar, fdtString, 20);
  AddOwnRule("V", 0, fdtString, -1);
  AddOwnRule("N", 0, fdtString, -1);
  Describe({{"S", fdtString, 20}, {"V", fdtVarBytes, 10}, {"N", fdtInt16}},
           {cDBVarChar, cDBVarBinary, cDBSmallInt});
  EXPECT_EQ(Field(0).MapConverter, nullptr);
  EXPECT_EQ(Field(0).MapRule, nullptr);
  // Var bytes are converted as bytes.
  ASSERT_NE(Field(1).MapConverter, nullptr);
  EXPECT_EQ(Field(1).MapConverter->SourceType, fdtBytes);
  EXPECT_EQ(Field(1).GetDataType(), fdtString);
  EXPECT_EQ(Field(1).TFieldDesc::GetDataType(), fdtVarBytes);
  // A length-word target with no length given anywhere takes 20.
  ASSERT_NE(Field(2).MapConverter, nullptr);
  EXPECT_TRUE(Field(2).MapHasValueLen);
  EXPECT_EQ(Field(2).MapLength, 20);
}

TEST_F(Mapping, MappedReadsConvertAndFailuresNameTheField) {
  struct TCase {
    const char* Name;
    int16_t Value;
    const char* Message;  // nullptr: the read succeeds
  };
  const TCase cases[] = {
      {"A", 5, nullptr},
      {"A", 300, "Field: A\r\nValue is out of range: 300"},
      {"A%sB%d", -200, "Field: A%sB%d\r\nValue is out of range: -200"},
  };
  AddOwnRule("", cDBSmallInt, fdtInt8);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + std::to_string(c.Value));
    Describe({{c.Name, fdtInt16}}, {cDBSmallInt});
    ASSERT_NE(Field(0).MapConverter, nullptr);
    EXPECT_EQ(Field(0).GetDataType(), fdtInt8);
    TData::FreeRecBuf(Rec);
    Rec = nullptr;
    uint8_t* rec = RecordWith(c.Value);
    int8_t out = 0;
    uint16_t len = 7;
    if (!c.Message) {
      Rs->GetFieldData(&Field(0), rec + Field(0).DataOffset, len, &out, true);
      EXPECT_EQ(out, c.Value);
      EXPECT_EQ(len, 0);
      Variant v;
      Rs->GetMappedFieldAsVariant(&Field(0), rec, v);
      EXPECT_EQ(v.AsInteger(), c.Value);
      continue;
    }
    try {
      Rs->GetFieldData(&Field(0), rec + Field(0).DataOffset, len, &out, true);
      ADD_FAILURE() << "no error";
    } catch (const EDataMappingError& e) {
      EXPECT_EQ(e.Message, c.Message);
    }
    EXPECT_EQ(len, 0);
    // Without mapping the stored value reads as it is.
    int16_t raw = 0;
    Rs->TMemData::GetFieldData(&Field(0), rec + Field(0).DataOffset, len, &raw, false);
    EXPECT_EQ(raw, c.Value);
  }
}

TEST_F(Mapping, IgnoringRuleGivesTheConverterOutputAndWritesUseTheReverse) {
  AddOwnRule("", cDBSmallInt, fdtInt8, -1, true);
  Describe({{"A", fdtInt16}}, {cDBSmallInt});
  TQVFieldDesc& f = Field(0);
  ASSERT_NE(f.MapConverter, nullptr);
  uint8_t* rec = RecordWith(300);
  const int16_t source = 300;
  int8_t expected = 0;
  TConvertInfo info;
  info.Source = &source;
  info.Dest = &expected;
  info.IgnoreConvertErrors = true;
  info.FormatSettings = &DefaultFormatSettings();
  EXPECT_NE(f.MapConverter->Converter(info), csSuccess);
  int8_t out = 0;
  uint16_t len = 0;
  Rs->GetFieldData(&f, rec + f.DataOffset, len, &out, true);
  EXPECT_EQ(out, expected);

  // The application writes an Int8; the record keeps an Int16.
  const int8_t written = -7;
  Rs->PutField(&f, rec, &written, 0);
  int16_t stored = 0;
  std::memcpy(&stored, rec + f.DataOffset, sizeof stored);
  EXPECT_EQ(stored, -7);
  EXPECT_FALSE(Rs->GetNull(&f, rec));
}

TEST_F(Mapping, StoreOperationsKeepTheStoredTypeOfAMappedField) {
  AddOwnRule("N", 0, fdtString);
  AddOwnRule("M", 0, fdtString, 50);
  Rs->Columns = {{"N", fdtInt16}, {"M", fdtMemo}};
  Rs->DBTypes = {cDBSmallInt, cDBVarChar};
  Rs->Rows = {{Variant(300), Variant("memo text")}, {Variant(-5), Variant("second")}};
  Rs->Open();
  ASSERT_NE(Field(0).MapConverter, nullptr);
  ASSERT_NE(Field(1).MapConverter, nullptr);
  struct TRow {
    int32_t Number;
    const char* Text;
  };
  const TRow rows[] = {{300, "memo text"}, {-5, "second"}};
  PItemHeader item = Rs->GetFirstItem();
  for (const TRow& r : rows) {
    ASSERT_NE(item, nullptr);
    uint8_t* rec = H::Data(item);
    Variant v;
    Rs->GetFieldAsVariant(&Field(0), rec, v);
    EXPECT_EQ(v.AsInteger(), r.Number);
    Rs->GetMappedFieldAsVariant(&Field(0), rec, v);
    EXPECT_EQ(v.AsString(), std::to_string(r.Number));
    Rs->GetMappedFieldAsVariant(&Field(1), rec, v);
    EXPECT_EQ(v.AsString(), r.Text);
    item = H::GetNext(item);
  }
  // Closing frees the memo objects of the mapped field (the sanitizer build checks).
  Rs->Close();
}

// Counts the stored reads that reach it.
class TSpyRecordSet : public TTypedRecordSet {
 public:
  explicit TSpyRecordSet(TCreateKey Key) : TTypedRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TSpyRecordSet>(); }
  void GetFieldData(TFieldDesc* Field, uint8_t* Src, uint16_t& Len, void* Dest,
                    bool NeedConvert) override {
    ++Reads;
    TTypedRecordSet::GetFieldData(Field, Src, Len, Dest, NeedConvert);
  }
  int Reads = 0;
};
static_assert(ValueHooksBelow<TSpyRecordSet, TQVRecordSet>() == vhGetFieldData);
static_assert(ValueHooksBelow<TTypedRecordSet, TQVRecordSet>() == 0);

// Plain values skip the value hooks and still follow the record set's rules: the extra null
// bit is set, a mapped field converts both ways, and a derived class's hook is still asked.
TEST_F(Mapping, PlainValuesKeepTheRecordSetRules) {
  AddOwnRule("", cDBSmallInt, fdtInt8);
  Rs->ExtraNullBits = true;
  Describe({{"I", fdtInt32}, {"S", fdtString, 5}, {"M", fdtInt16}}, {0, 0, cDBSmallInt});
  EXPECT_EQ(Field(0).GetPlainKind(), pkFixed4);
  EXPECT_EQ(Field(1).GetPlainKind(), pkString);
  ASSERT_NE(Field(2).MapConverter, nullptr);
  EXPECT_EQ(Field(2).GetPlainKind(), pkNone) << "its type reads as the mapped one";
  Rec = Rs->AllocRecBuf();
  Rs->InitRecord(Rec);
  const int32_t I = 42;
  const int8_t M = -7;
  Rs->PutField(&Field(0), Rec, &I, 0);
  Rs->PutField(&Field(1), Rec, "abcdefg", 7);
  Rs->PutField(&Field(2), Rec, &M, 0);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(Rs->GetNullBit(&Field(i), Rec)) << i;
    EXPECT_FALSE(Rs->GetNull(&Field(i), Rec)) << i;
  }
  int16_t Stored = 0;
  std::memcpy(&Stored, Rec + Field(2).DataOffset, sizeof Stored);
  EXPECT_EQ(Stored, -7);
  int32_t ReadI = 0;
  char ReadS[8] = {};
  int8_t ReadM = 0;
  uint16_t Len = 0;
  bool Blank = true;
  Rs->GetField(&Field(0), Rec, &ReadI, Len, false, Blank);
  EXPECT_EQ(ReadI, 42);
  EXPECT_FALSE(Blank);
  Rs->GetField(&Field(1), Rec, ReadS, Len, false, Blank);
  EXPECT_EQ(std::string(ReadS, Len), "abcde");
  Rs->GetField(&Field(2), Rec, &ReadM, Len, true, Blank);
  EXPECT_EQ(ReadM, -7);

  Owned<TQVRecordSet> Made = TSpyRecordSet::Create();
  auto& Spy = static_cast<TSpyRecordSet&>(*Made);
  Spy.SetConnection(Conn.get());
  Spy.Columns = {{"I", fdtInt32}};
  Spy.InitFields();
  TFieldDesc* F = Spy.Fields->Items(0);
  uint8_t* SpyRec = Spy.AllocRecBuf();
  Spy.InitRecord(SpyRec);
  Spy.PutField(F, SpyRec, &I, 0);
  ReadI = 0;
  Spy.GetField(F, SpyRec, &ReadI, Len, false, Blank);
  EXPECT_EQ(ReadI, 42);
  EXPECT_EQ(Spy.Reads, 1);
  TData::FreeRecBuf(SpyRec);
}

// Counts the loads on demand that reach it, loading nothing.
class TLoadSpyRecordSet : public TTypedRecordSet {
 public:
  explicit TLoadSpyRecordSet(TCreateKey Key) : TTypedRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TLoadSpyRecordSet>(); }
  void FetchRecordData(uint8_t*, TFieldDesc*) override { ++Loads; }
  int Loads = 0;
};

// The record set skips its per-value hooks while its layout needs none of them. Each change
// below, made to an open plain record set, must bring the hook back for the next value.
TEST_F(Mapping, HooksComeBackWhenTheLayoutNeedsThem) {
  Owned<TQVRecordSet> Made = TLoadSpyRecordSet::Create();
  Rs.reset(static_cast<TTypedRecordSet*>(Made.release()));
  auto& Spy = static_cast<TLoadSpyRecordSet&>(*Rs);
  Rs->SetConnection(Conn.get());
  Rs->SetSQL("SELECT a FROM t");
  Rs->Columns = {{"I", fdtInt32}, {"A", fdtInt16}, {"M", fdtMemo}, {"S", fdtString, 8}};
  Rs->DBTypes = {0, cDBSmallInt, 0, 0};
  Rs->Rows = {{Variant(1), Variant(2), Variant("memo"), Variant("text")}};
  auto Plain = [&] {
    Rs->Close();
    Rs->MapRules = std::make_unique<TQVMapRules>(TStandardRules::Instance());
    Rs->ExtraNullBits = false;
    Rs->Encryptor = nullptr;
    Rs->EncryptedFields.clear();
    Rs->SmartFetchState = sfNone;
    Rs->Open();
  };
  auto Reopen = [&] {
    Rs->Close();
    Rs->Open();
  };
  auto FirstRecord = [&] { return H::Data(Rs->GetFirstItem()); };
  const int32_t I = 7;
  struct TStep {
    const char* Name;
    std::function<void()> Change;
    // Rows loaded on demand are asked per value: the layout itself stays plain.
    bool LayoutPlain;
    std::function<void()> Check;
  };
  const TStep steps[] = {
      {"mapping turned on after open",
       [&] {
         AddOwnRule("", cDBSmallInt, fdtInt8);
         Reopen();
       },
       false,
       [&] {
         ASSERT_NE(Field(1).MapConverter, nullptr);
         const int8_t Written = -7;
         Rs->PutField(&Field(1), FirstRecord(), &Written, 0);
         int16_t Stored = 0;
         std::memcpy(&Stored, FirstRecord() + Field(1).DataOffset, sizeof Stored);
         EXPECT_EQ(Stored, -7);
       }},
      {"extra null bits",
       [&] {
         Rs->ExtraNullBits = true;
         Reopen();
       },
       false,
       [&] {
         uint8_t* rec = FirstRecord();
         Rs->SetNullBit(&Field(0), rec, false);
         Rs->PutField(&Field(0), rec, &I, 0);
         EXPECT_TRUE(Rs->GetNullBit(&Field(0), rec));
       }},
      {"an encrypted field",
       [&] {
         EncryptFields("S;M");
         Reopen();
       },
       false,
       [&] {
         uint8_t* rec = FirstRecord();
         Rs->PutField(&Field(3), rec, "abc", 3);
         Rs->WriteBlobField(&Field(2), rec, 0, 4, "text");
         // A written value is to be stored encrypted.
         EXPECT_TRUE(Rs->IsFieldValueEncrypted(&Field(3), rec));
         EXPECT_TRUE(Rs->IsFieldValueEncrypted(&Field(2), rec));
       }},
      {"FetchRows changed on an encrypted layout",
       [&] {
         EncryptFields("S");
         Reopen();
         Rs->SetProp(prFetchRows, Variant(int32_t{3}));
         Reopen();
       },
       false,
       [&] {
         uint8_t* rec = FirstRecord();
         Rs->PutField(&Field(3), rec, "abc", 3);
         EXPECT_TRUE(Rs->IsFieldValueEncrypted(&Field(3), rec));
       }},
      {"smart fetch areas in the layout",
       [&] {
         Rs->SmartFetchState = sfMetaInfo;
         Rs->CalcRecordSize();
       },
       false,
       [&] {
         std::vector<uint8_t> rec(static_cast<size_t>(Rs->Layout.RecordSize), 0x55);
         Rs->InitRecord(rec.data());
         EXPECT_EQ(Rs->GetRowSlot(rec.data()), -1);
         EXPECT_EQ(Rs->GetSmartState(rec.data()), 1);
         Rs->SmartFetchState = sfNone;
         Rs->CalcRecordSize();
       }},
      {"rows loaded on demand", [&] { Rs->SmartFetchState = sfDataByKey; }, true,
       [&] {
         uint8_t* rec = FirstRecord();
         char Out[8];
         Spy.Loads = 0;
         Rs->ReadBlobField(&Field(2), rec, 0, sizeof Out, Out);
         Rs->WriteBlobField(&Field(2), rec, 0, 4, "text");
         EXPECT_EQ(Spy.Loads, 2);
         Rs->SmartFetchState = sfNone;
       }},
      {"a field takes a mapped field's attributes",
       [&] {
         AddOwnRule("", cDBSmallInt, fdtInt8);
         Reopen();
         TQVFieldDesc Mapped(Field(1).DataClass());
         Mapped.Assign(Field(1));
         Rs->MapRules = std::make_unique<TQVMapRules>(TStandardRules::Instance());
         Reopen();
         ASSERT_TRUE(Rs->PlainLayout());
         Field(1).Assign(Mapped);
       },
       false, [&] { EXPECT_NE(Field(1).MapConverter, nullptr); }},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    Plain();
    ASSERT_TRUE(Rs->PlainLayout());
    // Plain values still read and write as before.
    uint8_t* rec = FirstRecord();
    Rs->PutField(&Field(0), rec, &I, 0);
    Rs->WriteBlobField(&Field(2), rec, 0, 4, "abcd");
    char Out[8] = {};
    EXPECT_EQ(Rs->ReadBlobField(&Field(2), rec, 0, sizeof Out, Out), 4u);
    EXPECT_EQ(std::string(Out, 4), "abcd");
    EXPECT_FALSE(Rs->GetNull(&Field(2), rec));
    step.Change();
    EXPECT_EQ(Rs->PlainLayout(), step.LayoutPlain);
    step.Check();
  }
  Rs->Close();
}

// On a plain layout the record set's blob field access takes the blob from the record; each
// state below must end as the store's own versions leave it: nullness, content, the content
// kept for rollback and a failing write.
TEST_F(Mapping, PlainBlobFieldAccessEndsAsTheStoresOwn) {
  Rs->Columns = {{"I", fdtInt32}, {"M", fdtMemo}};
  Rs->DBTypes = {0, 0};
  Rs->Rows = {{Variant(1), Variant("memo")}, {Variant(2), Variant("memo")}};
  Rs->Open();
  ASSERT_TRUE(Rs->PlainLayout());
  TFieldDesc* M = &Field(1);
  struct TCase {
    const char* Name;
    std::function<void(uint8_t*)> Setup;
    uint32_t Position, Count;
    const char* Source;
  };
  const TCase cases[] = {
      {"content overwritten", [](uint8_t*) {}, 0, 4, "new!"},
      {"content appended", [](uint8_t*) {}, 4, 2, "++"},
      {"null written empty", [&](uint8_t* r) { Rs->SetNull(M, r, true); }, 0, 0, ""},
      {"null written with content", [&](uint8_t* r) { Rs->SetNull(M, r, true); }, 0, 3, "abc"},
      {"indicator null over content",
       [&](uint8_t* r) { *(r + Rs->Layout.DataSize - 1 + M->FieldNo) = 1; }, 0, 1, "x"},
      {"write past the end", [](uint8_t*) {}, 100, 2, "zz"},
  };
  struct TOutcome {
    bool Threw = false;
    bool Null = false;
    std::string Now, Before;
  };
  auto Run = [&](const TCase& c, uint8_t* r, bool Store) {
    c.Setup(r);
    TOutcome o;
    try {
      if (Store)
        static_cast<TData&>(*Rs).WriteBlobField(M, r, c.Position, c.Count, c.Source);
      else
        Rs->WriteBlobField(M, r, c.Position, c.Count, c.Source);
    } catch (const std::exception&) {
      o.Threw = true;
    }
    o.Null = Rs->GetNull(M, r);
    char Out[128] = {};
    const uint32_t n = Store ? static_cast<TData&>(*Rs).ReadBlobField(M, r, 0, sizeof Out, Out)
                             : Rs->ReadBlobField(M, r, 0, sizeof Out, Out);
    o.Now.assign(Out, n);
    const uint32_t b = Store
                           ? static_cast<TData&>(*Rs).ReadBlobField(M, r, 0, sizeof Out, Out, true)
                           : Rs->ReadBlobField(M, r, 0, sizeof Out, Out, true);
    o.Before.assign(Out, b);
    // The write keeps the old value to roll back to.
    Rs->GetBlob(M, r)->Cancel();
    std::memset(Out, 0, sizeof Out);
    o.Before += "|" + std::string(Out, Rs->ReadBlobField(M, r, 0, sizeof Out, Out));
    return o;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    uint8_t* Mine = H::Data(Rs->GetFirstItem());
    uint8_t* Theirs = H::Data(H::GetNext(Rs->GetFirstItem()));
    for (uint8_t* r : {Mine, Theirs}) {
      Rs->TruncateBlobField(M, r, 0);
      Rs->WriteBlobField(M, r, 0, 4, "memo");
      Rs->GetBlob(M, r)->Commit();
    }
    const TOutcome Got = Run(c, Mine, false);
    const TOutcome Want = Run(c, Theirs, true);
    EXPECT_EQ(Got.Threw, Want.Threw);
    EXPECT_EQ(Got.Null, Want.Null);
    EXPECT_EQ(Got.Now, Want.Now);
    EXPECT_EQ(Got.Before, Want.Before);
    if (std::string_view(c.Name).starts_with("content")) {
      EXPECT_EQ(Got.Before, "memo|memo");
    }
  }
  Rs->Close();
}

TEST_F(Mapping, RulesAreFoundOwnByNameThenTheirsByNameThenOwnByTypeThenTheirsByType) {
  TQVMapRules& theirs = Conn->GetMapRules();
  // Each step removes the rule that won the one before.
  Rs->MapRules->AddRule("A", 0, -1, -1, -1, -1, fdtInt8, -1, -1, false, "");
  theirs.AddRule("A", 0, -1, -1, -1, -1, fdtInt32, -1, -1, false, "");
  Rs->MapRules->AddRule("", cDBSmallInt, -1, -1, -1, -1, fdtInt64, -1, -1, false, "");
  theirs.AddRule("", cDBSmallInt, -1, -1, -1, -1, fdtFloat, -1, -1, false, "");
  const uint16_t order[] = {fdtInt8, fdtInt32, fdtInt64, fdtFloat};
  for (uint16_t type : order) {
    SCOPED_TRACE(type);
    TQVMapRule* rule = Rs->FindMapRule("a", cDBSmallInt, -1, -1);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->FieldType, type);
    rule->GetCollection()->Delete(rule->GetIndex());
  }
  EXPECT_EQ(Rs->FindMapRule("a", cDBSmallInt, -1, -1), nullptr);
  // The switch turns mapping off.
  Rs->MapRules->AddRule("A", 0, -1, -1, -1, -1, fdtInt8, -1, -1, false, "");
  Rs->MapRules->MappingEnabled = false;
  EXPECT_EQ(Rs->FindMapRule("A", cDBSmallInt, -1, -1), nullptr);
}

// ---- encryption ----

TEST_F(Mapping, EncryptedFieldsDecryptOnArrival) {
  EncryptFields("S,W,V,B,M");
  Rs->Columns = {{"S", fdtString, 400},   {"W", fdtWideString, 400},
                 {"V", fdtVarBytes, 400}, {"B", fdtBlob},
                 {"M", fdtMemo},          {"P", fdtString, 100}};
  auto encrypted = [&](const std::string& plain, uint16_t kind) {
    Variant v;
    auto size = static_cast<uint32_t>(plain.size());
    Encryptor.EncryptValue(v, plain.data(), kind, size);
    return v;
  };
  const std::string wideBytes("h\0i\0", 4);
  Rs->Rows = {
      {encrypted("hello", fdtString), encrypted(wideBytes, fdtWideString),
       encrypted("\x01\x02\x03", fdtBytes), encrypted("blob bytes", fdtBytes),
       encrypted("memo text", fdtMemo), Variant("plain")},
      // Values without the tag stay as they are, their bit clear.
      {Variant("not encrypted"), Variant(std::u16string(u"wide")), Variant(), Variant(), Variant(),
       Variant()},
  };
  Rs->Open();
  ASSERT_EQ(Rs->GetRecordCount(), 2);
  uint8_t* rec = H::Data(Rs->GetFirstItem());
  Variant v;
  Rs->GetFieldAsVariant(&Field(0), rec, v);
  EXPECT_EQ(v.AsString(), "hello");
  Rs->GetFieldAsVariant(&Field(1), rec, v);
  EXPECT_EQ(v.AsWideString(), u"hi");
  Rs->GetFieldAsVariant(&Field(2), rec, v);
  EXPECT_EQ(v.AsBytes(), (TBytes{1, 2, 3}));
  auto* blob = static_cast<TBlob*>(TData::GetObjectFromBuf(rec + Field(3).DataOffset));
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->GetAsBytes(), (TBytes{'b', 'l', 'o', 'b', ' ', 'b', 'y', 't', 'e', 's'}));
  auto* memo = static_cast<TBlob*>(TData::GetObjectFromBuf(rec + Field(4).DataOffset));
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->GetAsAnsiString(), "memo text");
  for (int32_t i = 0; i < 5; ++i) EXPECT_TRUE(Rs->IsFieldValueEncrypted(&Field(i), rec)) << i;
  EXPECT_FALSE(Rs->IsFieldValueEncrypted(&Field(5), rec));

  uint8_t* second = H::Data(H::GetNext(Rs->GetFirstItem()));
  Rs->GetFieldAsVariant(&Field(0), second, v);
  EXPECT_EQ(v.AsString(), "not encrypted");
  Rs->GetFieldAsVariant(&Field(1), second, v);
  EXPECT_EQ(v.AsWideString(), u"wide");
  EXPECT_FALSE(Rs->IsFieldValueEncrypted(&Field(0), second));
  EXPECT_FALSE(Rs->IsFieldValueEncrypted(&Field(1), second));
  // A value written into an encrypted field is marked for encryption; null clears the mark.
  Rs->SetNull(&Field(0), second, false);
  EXPECT_TRUE(Rs->IsFieldValueEncrypted(&Field(0), second));
  Rs->SetNull(&Field(0), second, true);
  EXPECT_FALSE(Rs->IsFieldValueEncrypted(&Field(0), second));
  Rs->Close();
}

TEST_F(Mapping, DamagedValueWithoutPlainDataBecomesNull) {
  EncryptFields("S");
  Encryptor.SetInvalidHashAction(ihSkipData);
  Rs->Columns = {{"S", fdtString, 400}};
  Variant v;
  uint32_t size = 5;
  Encryptor.EncryptValue(v, "hello", fdtString, size);
  std::string damaged = v.AsString();
  damaged.back() = damaged.back() == '0' ? '1' : '0';  // inside the digest
  Rs->Rows = {{Variant(damaged)}};
  Rs->Open();
  uint8_t* rec = H::Data(Rs->GetFirstItem());
  EXPECT_TRUE(Rs->GetNull(&Field(0), rec));
  EXPECT_FALSE(Rs->IsFieldValueEncrypted(&Field(0), rec));
  Rs->Close();
}

TEST_F(Mapping, FixedBytesCannotBeEncrypted) {
  EncryptFields("B");
  Rs->Columns = {{"B", fdtBytes, 8}};
  Rs->DBTypes = {cDBVarBinary};
  EXPECT_EQ(MessageOf([&] { Rs->InitFields(); }), "Data type can't be encrypted: VARBINARY");
  Rs->DBTypes = {999};
  EXPECT_EQ(MessageOf([&] { Rs->InitFields(); }), "Data type can't be encrypted: 27");
}

// ---- column origins ----

TEST_F(Mapping, SelectListTiesFieldsToTables) {
  struct TCase {
    const char* SQL;
    const char* Second;  // the second field's name
    bool Tied;
  };
  const TCase cases[] = {
      {"SELECT t.a, b AS c FROM t", "c", true},
      {"SELECT t.a, b AS C FROM t", "c", true},  // names compare without case here
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    Rs->SetSQL(c.SQL);
    Describe({{"a", fdtInt32}, {c.Second, fdtInt32}});
    Rs->TablesInfo->Clear();
    Rs->TablesInfo->Add()->SetTableName("t");
    Rs->RequestFieldsInfo();
    TQVTableInfo* t = Rs->TablesInfo->GetItem(0);
    EXPECT_EQ(Field(0).TableInfo, t);
    EXPECT_EQ(Field(1).TableInfo, c.Tied ? t : nullptr);
    EXPECT_EQ(Field(0).ActualName, "a");
    EXPECT_EQ(Field(1).ActualName, "b");
    Rs->ClearFields();
  }
}

}  // namespace
}  // namespace tvx
