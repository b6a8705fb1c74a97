// The record store base: lifecycle, unique names, clones, typed access, variants, comparison
// and the editing bracket, through a small provider store that keeps one record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/FMTBcd.h"
#include "core/QVTimeStamp.h"
#include "memdata/MemDataStore.h"
#include "memdata/MemUtils.h"

namespace tvx {
namespace {

using test::MessageOf;

struct TSpec {
  std::string Name;
  uint16_t DataType;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  bool Fixed = false;
};

// A provider store: describes its fields from a list, keeps one stored record, and counts the
// hooks it is called through.
class TOneRecordStore : public TData {
 public:
  explicit TOneRecordStore(TCreateKey Key) : TData(Key) {}

  std::vector<TSpec> Specs;
  std::vector<std::string>* Log = nullptr;
  bool FailOpen = false;
  int OpenCalls = 0;
  int FreeDataCalls = 0;
  uint8_t* Stored = nullptr;

  void Note(const std::string& S) {
    if (Log) Log->push_back(S);
  }
  static inline std::vector<std::string>* CreateLog = nullptr;
  void CreateDataStructures() override {
    if (CreateLog) CreateLog->push_back("create");
    TData::CreateDataStructures();
  }
  void FreeDataStructures() override {
    Note("freestructures");
    TData::FreeDataStructures();
  }
  void Close() override {
    Note("close");
    TData::Close();
  }
  void InternalOpen(bool KeepFields) override {
    ++OpenCalls;
    if (FailOpen) throw Exception("open failed");
    TData::InternalOpen(KeepFields);
    InitFields();
  }
  void FreeData() override {
    ++FreeDataCalls;
    DropStored();
    TData::FreeData();
  }
  void InternalInitFieldDescs() override {
    for (const TSpec& S : Specs) {
      auto F = CreateFieldDesc();
      F->Name = S.Name;
      F->SetDataType(S.DataType);
      F->Length = S.Length;
      F->Scale = S.Scale;
      F->Fixed = S.Fixed;
      F->Size = GetBufferSize(S.DataType, S.Length);
      F->FieldNo = static_cast<uint16_t>(Fields->Count() + 1);
      Fields->Add(std::move(F));
    }
  }
  void DropStored() {
    if (!Stored) return;
    FreeComplexFields(Stored, true);
    FreeRecBuf(Stored);
    Stored = nullptr;
  }
  void GetRecord(uint8_t* RecBuf) override {
    std::memcpy(RecBuf, Stored, static_cast<size_t>(Layout.RecordSize));
  }
  void GetNextRecord(uint8_t* RecBuf) override { GetRecord(RecBuf); }
  void GetPriorRecord(uint8_t* RecBuf) override { GetRecord(RecBuf); }
  void PutRecord(uint8_t* RecBuf) override {
    std::memcpy(Stored, RecBuf, static_cast<size_t>(Layout.RecordSize));
  }
  // The stored record takes the buffer's objects with references of its own.
  void AppendRecord(uint8_t* RecBuf) override {
    DropStored();
    Stored = AllocRecBuf();
    std::memcpy(Stored, RecBuf, static_cast<size_t>(Layout.RecordSize));
    AddRefComplexFields(Stored);
    RecordCount = 1;
  }
  void InsertRecord(uint8_t* RecBuf) override { AppendRecord(RecBuf); }
  // The objects of the replaced values are released by PostRecord.
  void UpdateRecord(uint8_t* RecBuf) override {
    std::memcpy(Stored, RecBuf, static_cast<size_t>(Layout.RecordSize));
  }
  void DeleteRecord() override { DropStored(); }
};

TDataPtr<TOneRecordStore> OpenStore(std::vector<TSpec> Specs) {
  auto S = TData::Create<TOneRecordStore>();
  S->Specs = std::move(Specs);
  S->Open();
  return S;
}

// A record buffer of a store, freed with its objects.
struct TRec {
  TData& Data;
  uint8_t* Buf;
  explicit TRec(TData& D) : Data(D), Buf(D.AllocRecBuf()) {
    D.InitRecord(Buf);
    D.CreateComplexFields(Buf, true);
  }
  ~TRec() {
    Data.FreeComplexFields(Buf, true);
    TData::FreeRecBuf(Buf);
  }
  TRec(const TRec&) = delete;
  TRec& operator=(const TRec&) = delete;
};

std::string FieldText(TData& D, TFieldDesc* F, uint8_t* RecBuf) {
  std::vector<char> Out(F->Length + 8, 'X');
  uint16_t Len = 0;
  bool Blank = false;
  D.GetField(F, RecBuf, Out.data(), Len, false, Blank);
  return std::string(Out.data(), Len);
}

// ---- lifecycle ----

TEST(DataStoreTest, DerivedOverridesRunInCreateAndDestroy) {
  std::vector<std::string> Log;
  TOneRecordStore::CreateLog = &Log;
  {
    auto S = TData::Create<TOneRecordStore>();
    TOneRecordStore::CreateLog = nullptr;
    ASSERT_NE(S->Fields, nullptr);
    S->Log = &Log;
  }
  EXPECT_EQ(Log, (std::vector<std::string>{"create", "close", "freestructures"}));
}

TEST(DataStoreTest, OpenCloseLifecycle) {
  auto S = OpenStore({{"a", fdtInt32}});
  EXPECT_TRUE(S->Active);
  EXPECT_EQ(S->Fields->Count(), 1);
  S->Open();
  EXPECT_EQ(S->OpenCalls, 1) << "Open on an open store does nothing";

  S->Close();
  EXPECT_FALSE(S->Active);
  EXPECT_EQ(S->Fields->Count(), 0) << "AutoInitFields drops the fields on Close";

  S->Prepare();
  S->Open();
  S->Close();
  EXPECT_EQ(S->Fields->Count(), 1) << "a prepared store keeps its fields";
  S->UnPrepare();
  EXPECT_EQ(S->Fields->Count(), 0);

  S->FailOpen = true;
  const int FreedBefore = S->FreeDataCalls;
  EXPECT_EQ(MessageOf<Exception>([&] { S->Open(); }), "open failed");
  EXPECT_FALSE(S->Active);
  EXPECT_GT(S->FreeDataCalls, FreedBefore);
  EXPECT_TRUE(S->Bof && S->Eof);
}

// ---- unique names ----

TEST(DataStoreTest, UniqueFieldNames) {
  struct TCase {
    std::vector<std::string> In;
    std::vector<std::string> Out;
  };
  const TCase Cases[] = {
      {{"a", "A", "a"}, {"a", "A_1", "a_2"}},           {{"", ""}, {"_0", "_1"}},
      {{"a", "a", "a_1"}, {"a", "a_2", "a_1"}},         {{"x", "y"}, {"x", "y"}},
      {{"a", "b", "a", "b"}, {"a", "b", "a_1", "b_1"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.In.size());
    std::vector<TSpec> Specs;
    for (const std::string& N : C.In) Specs.push_back({N, fdtInt32});
    auto S = OpenStore(Specs);
    std::vector<std::string> Names;
    for (int32_t i = 0; i < S->Fields->Count(); ++i) Names.push_back(S->Fields->Items(i)->Name);
    EXPECT_EQ(Names, C.Out);
  }
}

// ---- clones ----

TEST(DataStoreTest, ClonesShareAndCloseLastToFirst) {
  auto Src = OpenStore({{"a", fdtInt32}});
  auto C1 = TData::Create<TOneRecordStore>();
  auto C2 = TData::Create<TOneRecordStore>();
  C1->AttachToSource(Src.get());
  C2->AttachToSource(Src.get());
  C1->Active = true;
  C2->Active = true;
  EXPECT_EQ(C1->Fields, Src->Fields);
  EXPECT_EQ(C2->StringHeap, Src->StringHeap);
  EXPECT_TRUE(C1->HasSource());

  std::vector<std::string> Order;
  C1->Log = &Order;
  C1->Specs = {{"c1", fdtInt8}};
  C2->OnSourceClose = [&] { Order.push_back("c2 notified"); };
  Src->Close();
  EXPECT_EQ(Order, (std::vector<std::string>{"c2 notified", "close"}));
  EXPECT_FALSE(C1->HasSource()) << "closing a clone detaches it";
  EXPECT_NE(C1->Fields, Src->Fields);
  EXPECT_TRUE(C2->HasSource());
  C1->Log = nullptr;
}

TEST(DataStoreTest, DestroyingEitherSideOfACloneLeavesNoDanglingLink) {
  auto Src = OpenStore({{"a", fdtInt32}});
  {
    auto C = TData::Create<TOneRecordStore>();
    C->AttachToSource(Src.get());  // inactive clone, still listed by the source
  }
  ASSERT_TRUE(Src->Clones);
  EXPECT_TRUE(Src->Clones->empty());

  auto C = TData::Create<TOneRecordStore>();
  C->AttachToSource(Src.get());
  TFieldDescs* Shared = C->Fields;
  Src.reset();
  EXPECT_FALSE(C->HasSource());
  EXPECT_EQ(C->Fields, Shared);
  EXPECT_EQ(C->Fields->Count(), 0) << "the source's Close emptied the list it shares";
}

TEST(DataStoreTest, TransferDataStructures) {
  auto Src = OpenStore({{"a", fdtInt32}, {"b", fdtString, 5}});
  TFieldDescs* OldFields = Src->Fields;
  TStringHeap* OldHeap = Src->StringHeap;
  auto Target = TData::Create<TOneRecordStore>();
  Src->TransferDataStructures(Target.get());
  EXPECT_EQ(Target->Fields, OldFields);
  EXPECT_EQ(Target->StringHeap, OldHeap);
  EXPECT_FALSE(Target->HasSource());
  EXPECT_NE(Src->Fields, OldFields);
  EXPECT_EQ(Src->Fields->Count(), 0);
  EXPECT_NE(Src->StringHeap, OldHeap);
  EXPECT_TRUE(!Src->Clones || Src->Clones->empty());
}

TEST(DataStoreTest, BookmarkComparison) {
  auto S = TData::Create<TOneRecordStore>();
  TRecBookmark B1;
  B1.RecNo = 3;
  TRecBookmark B2;
  B2.RecNo = 5;
  EXPECT_EQ(S->CompareBookmarks(nullptr, &B1), 1);
  EXPECT_EQ(S->CompareBookmarks(&B1, nullptr), -1);
  EXPECT_EQ(S->CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(S->CompareBookmarks(&B1, &B2), -1);
  EXPECT_EQ(S->CompareBookmarks(&B2, &B1), 1);
  TRecBookmark None;
  EXPECT_FALSE(S->BookmarkValid(&None));
  EXPECT_FALSE(S->BookmarkValid(nullptr));
  EXPECT_TRUE(S->BookmarkValid(&B1));
}

// ---- typed access ----

TEST(DataStoreTest, TextWritesCutWholeCharacters) {
  auto S = OpenStore(
      {{"s", fdtString, 10}, {"e", fdtExtString, 2}, {"w", fdtWideString, 2}, {"g", fdtString, 2}});
  TRec R(*S);
  struct TCase {
    int Field;
    std::string In;
    std::string Out;
  };
  const TCase Cases[] = {
      {0, "abcdefghijkl", "abcdefghij"},
      {1, "a\xC3\xA9", "a"},    // aé at Length 2: the é would be split
      {3, "\xE2\x82\xAC", ""},  // a 3-byte character does not fit 2 bytes
      {1, "ab", "ab"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.In);
    TFieldDesc* F = S->Fields->Items(C.Field);
    S->PutField(F, R.Buf, C.In.data(), static_cast<uint16_t>(C.In.size()));
    EXPECT_EQ(FieldText(*S, F, R.Buf), C.Out);
    if (F->HasValueLen() && F->GetDataType() == fdtString) {
      EXPECT_EQ(LoadAt<uint16_t>(R.Buf, static_cast<size_t>(F->Offset)), C.Out.size());
    }
  }
  // A surrogate pair is not split either.
  const char16_t Pair[] = {u'a', 0xD83D, 0xDE00};
  TFieldDesc* W = S->Fields->Items(2);
  S->PutField(W, R.Buf, Pair, 3);
  EXPECT_EQ(LoadAt<uint16_t>(R.Buf, static_cast<size_t>(W->Offset)), 1);
}

TEST(DataStoreTest, TrimAndLineBreakReads) {
  auto S = OpenStore({{"f", fdtString, 10, 0, true}});
  TFieldDesc* F = S->Fields->Items(0);
  TRec R(*S);
  S->PutField(F, R.Buf, "ab  ", 4);
  S->TrimFixedChar = true;
  EXPECT_EQ(FieldText(*S, F, R.Buf), "ab");
  S->TrimFixedChar = false;
  EXPECT_EQ(FieldText(*S, F, R.Buf), "ab  ");

  struct TEolStore : TOneRecordStore {
    using TOneRecordStore::TOneRecordStore;
    bool NeedConvertEOL() override { return true; }
  };
  struct TCase {
    uint16_t Length;
    std::string Out;
  };
  for (const TCase& C : {TCase{10, "a\r\nb"}, TCase{2, "a\r"}}) {
    auto E = TData::Create<TEolStore>();
    E->Specs = {{"t", fdtString, C.Length}};
    E->Open();
    TRec ER(*E);
    TFieldDesc* T = E->Fields->Items(0);
    E->PutField(T, ER.Buf, "a\nb", 3);
    std::vector<char> Out(C.Length + 1, 'X');
    uint16_t Len = 0;
    bool Blank = false;
    E->GetField(T, ER.Buf, Out.data(), Len, false, Blank);
    EXPECT_EQ(std::string(Out.data(), Len), C.Out);
    EXPECT_EQ(Out[Len], '\0');
  }
}

TEST(DataStoreTest, DatesAndRounding) {
  const TDataClass& DC = TDataClass::Default();
  double d = -1;
  const int32_t Noon = 43200000;
  DC.PutDateToBuf(&d, &Noon, false, dfTime);
  EXPECT_DOUBLE_EQ(d, 0.5);
  const double Zero = 0.0;
  int32_t Day = 0;
  DC.GetDateFromBuf(&Zero, &Day, false, dfDate);
  EXPECT_EQ(Day, 693594);
  double MSecs = 0;
  DC.GetDateFromBuf(&d, &MSecs, false, dfMSecs);
  double Back = 0;
  DC.PutDateToBuf(&Back, &MSecs, false, dfMSecs);
  EXPECT_DOUBLE_EQ(Back, 0.5);

  struct TCase {
    int32_t Scale;
    double In;
    double Out;
  };
  const double Big = std::ldexp(1.0, 50) + 0.25;
  const TCase Cases[] = {{1, 0.25, 0.3},    {1, -0.25, -0.3}, {1, 0.5, 0.5},
                         {0, 0.123, 0.123}, {2, 1.005, 1.0},  {3, Big, Big}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_DOUBLE_EQ(TData::RoundToScale(C.Scale, C.In), C.Out);
  }
}

TEST(DataStoreTest, BlobNullAndAccess) {
  auto S = OpenStore({{"i", fdtInt32}, {"B", fdtBlob}});
  TFieldDesc* I = S->Fields->Items(0);
  TFieldDesc* B = S->Fields->Items(1);
  TRec R(*S);
  TBlob* Blob = S->GetBlob(B, R.Buf);
  Blob->Write(0, 5, "hello");
  R.Buf[S->Layout.DataSize + B->FieldNo - 1] = 1;
  EXPECT_FALSE(S->GetNull(B, R.Buf));
  EXPECT_EQ(R.Buf[S->Layout.DataSize + B->FieldNo - 1], 0) << "indicator reset";
  EXPECT_EQ(S->GetBlobSize(B, R.Buf), 5u);

  EXPECT_EQ(MessageOf<Exception>([&] { S->GetBlob(I, R.Buf); }), "Field is not BLOB");
  TRec Empty(*S);
  void* Handle = LoadPtrAt<void>(Empty.Buf, static_cast<size_t>(B->DataOffset));
  StorePtrAt(Empty.Buf, static_cast<size_t>(B->DataOffset), nullptr);
  EXPECT_NE(MessageOf<EAssertionFailed>([&] {
              S->GetBlob(B, Empty.Buf);
            }).find("Object for field B (1) = nil"),
            std::string::npos);
  StorePtrAt(Empty.Buf, static_cast<size_t>(B->DataOffset), Handle);
  S->SetNull(B, R.Buf, true);
  EXPECT_TRUE(S->GetNull(B, R.Buf));
  EXPECT_EQ(Blob->GetSize(), 0u) << "setting a blob null clears it";
}

// ---- variants ----

TEST(DataStoreTest, VariantReads) {
  auto S = OpenStore({{"g", fdtGuid, 38},
                      {"t", fdtTime},
                      {"d", fdtODBCDate},
                      {"h", fdtODBCTime},
                      {"z", fdtSQLTimeStampOffset}});
  TRec R(*S);
  Variant V;
  TFieldDesc* G = S->Fields->Items(0);
  S->SetNull(G, R.Buf, false);
  StoreAt<uint16_t>(R.Buf, static_cast<size_t>(G->Offset), 0);
  S->GetFieldAsVariant(G, R.Buf, V);
  EXPECT_EQ(V.AsString(), "{00000000-0000-0000-0000-000000000000}");

  TFieldDesc* T = S->Fields->Items(1);
  S->PutFieldAsVariant(T, R.Buf, Variant::FromDate(0.75));
  S->GetFieldAsVariant(T, R.Buf, V);
  EXPECT_EQ(V.VarType(), varDate);
  EXPECT_NEAR(V.AsDateTime(), 0.75, 1e-9);

  TFieldDesc* D = S->Fields->Items(2);
  const TSQLDateStruct BadDate{2020, 13, 1};
  S->PutField(D, R.Buf, &BadDate, 6);
  S->GetFieldAsVariant(D, R.Buf, V);
  EXPECT_EQ(V.VarType(), varDate);
  EXPECT_DOUBLE_EQ(V.AsDateTime(), -693593.99999999);

  TFieldDesc* H = S->Fields->Items(3);
  const TSQLTimeStruct BadTime{25, 0, 0};
  S->PutField(H, R.Buf, &BadTime, 6);
  S->GetFieldAsVariant(H, R.Buf, V);
  EXPECT_EQ(V.VarType(), varSmallint);
  EXPECT_EQ(V.AsInteger(), 0);

  // A zoned timestamp keeps its zone through a variant round trip.
  TFieldDesc* Z = S->Fields->Items(4);
  const TSQLTimeStampOffset TS{2024, 5, 6, 7, 8, 9, 0, 5, 30};
  S->PutField(Z, R.Buf, &TS, sizeof TS);
  S->GetFieldAsVariant(Z, R.Buf, V);
  EXPECT_TRUE(VarIsSQLTimeStampOffset(V));
  TRec R2(*S);
  S->PutFieldAsVariant(Z, R2.Buf, V);
  const auto Back = LoadAt<TSQLTimeStampOffset>(R2.Buf, static_cast<size_t>(Z->DataOffset));
  EXPECT_EQ(Back.TimeZoneHour, 5);
  EXPECT_EQ(Back.TimeZoneMinute, 30);
  EXPECT_EQ(Back.Hour, 7);

  EXPECT_EQ(MessageOf<EConvertError>(
                [&] { S->GetDataAsVariant(R.Buf, 0, fdtObject, 0, false, false, V, false); }),
            "Cannot convert type 35");
}

TEST(DataStoreTest, VariantWrites) {
  auto S = OpenStore({{"i16", fdtInt16},
                      {"i64", fdtInt64},
                      {"f", fdtFloat, 0, 1},
                      {"i8", fdtInt8},
                      {"vb", fdtVarBytes, 3},
                      {"u32", fdtUInt32},
                      {"bo", fdtBoolean},
                      {"u8", fdtUInt8},
                      {"bit", fdtODBCBit}});
  auto F = [&](int i) { return S->Fields->Items(i); };
  TRec R(*S);
  auto Read = [&](int i) {
    Variant V;
    S->GetFieldAsVariant(F(i), R.Buf, V);
    return V;
  };

  S->PutFieldAsVariant(F(0), R.Buf, Variant("12"));
  EXPECT_EQ(Read(0).AsInteger(), 12);
  EXPECT_EQ(MessageOf<EConvertError>([&] { S->PutFieldAsVariant(F(0), R.Buf, Variant("x")); }),
            "'x' is not a valid integer value");
  EXPECT_EQ(
      MessageOf<EConvertError>([&] { S->PutFieldAsVariant(F(0), R.Buf, Variant::FromDate(1.0)); }),
      "Cannot convert type");
  S->PutFieldAsVariant(F(1), R.Buf, Variant("3000000000"));
  EXPECT_EQ(Read(1).AsInt64(), 3000000000LL);

  struct TFloatCase {
    Variant In;
    bool NoRound;
    double Out;
  };
  const TFloatCase Floats[] = {{Variant(1.25), false, 1.3},
                               {Variant(1.25), true, 1.25},
                               {Variant(int32_t{7}), false, 7.0},
                               {Variant("1.25"), false, 1.3}};
  for (const TFloatCase& C : Floats) {
    S->PutFieldAsVariant(F(2), R.Buf, C.In, C.NoRound);
    EXPECT_DOUBLE_EQ(Read(2).AsDouble(), C.Out);
  }

  // Values too large for the slot raise the range error and leave the bytes alone.
  struct TRangeCase {
    int Field;
    Variant In;
  };
  const TRangeCase Ranges[] = {{0, Variant(int32_t{70000})}, {3, Variant(int32_t{300})},
                               {5, Variant(int64_t{-1})},    {5, Variant(int64_t{1} << 33)},
                               {6, Variant(int32_t{70000})}, {7, Variant(int32_t{256})},
                               {8, Variant(int32_t{-1})},    {0, Variant("70000")}};
  for (const TRangeCase& C : Ranges) {
    SCOPED_TRACE(C.Field);
    std::vector<uint8_t> Before(R.Buf, R.Buf + S->Layout.RecordSize);
    EXPECT_THROW(S->PutFieldAsVariant(F(C.Field), R.Buf, C.In), EVariantOverflowError);
    EXPECT_EQ(std::vector<uint8_t>(R.Buf, R.Buf + S->Layout.RecordSize), Before);
  }
  S->PutFieldAsVariant(F(3), R.Buf, Variant(int32_t{-100}));
  EXPECT_EQ(Read(3).AsInteger(), -100);

  const uint8_t Four[] = {1, 2, 3, 4};
  std::vector<uint8_t> Before(R.Buf, R.Buf + S->Layout.RecordSize);
  EXPECT_NE(MessageOf<EAssertionFailed>([&] {
              S->PutFieldAsVariant(F(4), R.Buf, Variant::FromBytes(Four));
            }).find("Invalid data size"),
            std::string::npos);
  EXPECT_EQ(std::vector<uint8_t>(R.Buf, R.Buf + S->Layout.RecordSize), Before);

  S->PutFieldAsVariant(F(1), R.Buf, Variant(int64_t{77}));
  S->PutFieldAsVariant(F(1), R.Buf, Variant());
  EXPECT_TRUE(S->GetNull(F(1), R.Buf));
  EXPECT_EQ(LoadAt<int64_t>(R.Buf, static_cast<size_t>(F(1)->DataOffset)), 77);
}

// ---- comparison ----

int32_t CompareText(TData& S, const std::string& V, const std::string& D, TCompareOptions O) {
  return S.CompareFieldValue(V.c_str(), static_cast<int32_t>(V.size()), fdtString, D.c_str(),
                             static_cast<int32_t>(D.size()), fdtString, false, false, O);
}

TEST(DataStoreTest, CompareText) {
  auto S = TData::Create<TOneRecordStore>();
  struct TCase {
    std::string V;
    std::string D;
    TCompareOptions O;
    int32_t R;
  };
  const TCase Cases[] = {
      {"abc", "ABD", coOrdinalCompare, 1}, {"ab", "abc", coPartialKey, 0},
      {"abcd", "abc", coPartialKey, 1},    {"bc", "abc", coPartialCompare, 0},
      {"abc", "abc", coPartialCompare, 0}, {"x", "abc", coPartialCompare, 1},
      {"", "abc", coPartialCompare, 1},    {"abc", "abc", 0, 0},
      {"ab", "abc", coOrdinalCompare, -1}, {"B", "a", coCaseInsensitive, 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.V + "/" + C.D);
    EXPECT_EQ(CompareText(*S, C.V, C.D, C.O), C.R);
  }
  EXPECT_EQ(CompareBinary("", 0, "abc", 3, coPartialCompare), 0);

  // A text against a stored GUID ignores case.
  const std::string Lower = "{0a1b2c3d-0000-0000-0000-00000000abcd}";
  const std::string Upper = "{0A1B2C3D-0000-0000-0000-00000000ABCD}";
  EXPECT_EQ(S->CompareFieldValue(Upper.c_str(), 38, fdtString, Lower.c_str(), 38, fdtGuid, false,
                                 false, 0),
            0);
}

TEST(DataStoreTest, CompareTypedValues) {
  auto S = TData::Create<TOneRecordStore>();
  auto Cmp = [&](const void* V, int32_t VL, const void* D, int32_t DL, uint16_t T) {
    return S->CompareFieldValue(V, VL, T, D, DL, T, false, false, 0);
  };
  const uint64_t Big = uint64_t{1} << 63;
  const uint64_t One = 1;
  EXPECT_EQ(Cmp(&Big, 0, &One, 0, fdtUInt64), 1);
  const double Half = 0.5;
  const double Near = 0.5 + 1e-8;
  const double Far = 0.5 + 2e-8;
  EXPECT_EQ(Cmp(&Half, 0, &Near, 0, fdtDateTime), 0);
  EXPECT_EQ(Cmp(&Half, 0, &Far, 0, fdtDateTime), -1);
  const uint8_t A[] = {1, 2, 0, 0};
  const uint8_t B[] = {1, 2};
  const uint8_t Z2[] = {0, 0};
  const uint8_t Z1[] = {0};
  EXPECT_EQ(Cmp(A, 4, B, 2, fdtBytes), 0);
  EXPECT_EQ(Cmp(Z2, 2, Z1, 1, fdtBytes), 0);
  const uint16_t True16 = 1;
  const uint16_t False16 = 0;
  EXPECT_EQ(Cmp(&True16, 0, &False16, 0, fdtBoolean), 1);
  TSQLGuid G1{};
  TSQLGuid G2{};
  G1.Data1 = 1;
  G2.Data1 = 2;
  EXPECT_EQ(Cmp(&G2, 0, &G1, 0, fdtODBCGuid), 1);
  const TSQLDateStruct D1{2020, 1, 31};
  const TSQLDateStruct D2{2020, 2, 1};
  EXPECT_EQ(Cmp(&D1, 0, &D2, 0, fdtODBCDate), -1);
  const TSQLTimeStruct T1{10, 0, 1};
  const TSQLTimeStruct T2{10, 0, 0};
  EXPECT_EQ(Cmp(&T1, 0, &T2, 0, fdtODBCTime), 1);
  const TBcd B1 = StrToBcd("1.5");
  const TBcd B2 = StrToBcd("1.50");
  EXPECT_EQ(Cmp(&B1, 0, &B2, 0, fdtFMTBCD), 0);
}

TEST(DataStoreTest, CompareFieldToValueNullOrder) {
  auto S = OpenStore({{"i", fdtInt32}});
  TFieldDesc* F = S->Fields->Items(0);
  TRec Null(*S);
  TRec Five(*S);
  const int32_t v5 = 5;
  const int32_t v3 = 3;
  S->PutField(F, Five.Buf, &v5, 0);
  struct TCase {
    bool ValueNull;
    uint8_t* Rec;
    TCompareOptions O;
    int32_t R;
  };
  const TCase Cases[] = {
      {true, Null.Buf, 0, 0},
      {false, Null.Buf, 0, 1},
      {true, Five.Buf, 0, -1},
      {false, Null.Buf, coInvertNullOrder, -1},
      {true, Five.Buf, coInvertNullOrder, 1},
      {false, Five.Buf, 0, -1},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(S->CompareFieldToValue(&v3, 0, C.ValueNull, fdtInt32, C.Rec, F, C.O), C.R);
  }
  EXPECT_EQ(S->CompareRecordFields(Null.Buf, Five.Buf, F, 0), -1);
  EXPECT_EQ(S->CompareRecordFields(Null.Buf, Five.Buf, F, coInvertNullOrder), 1);
  EXPECT_EQ(S->CompareRecordFields(Five.Buf, Five.Buf, F, 0), 0);
}

// ---- editing bracket ----

TEST(DataStoreTest, EditPostAndCancelKeepTheRightValues) {
  for (const bool Post : {true, false}) {
    SCOPED_TRACE(Post ? "post" : "cancel");
    auto S = OpenStore({{"s", fdtExtString, 20}, {"v", fdtVariant}, {"b", fdtBlob}});
    TFieldDesc* Str = S->Fields->Items(0);
    TFieldDesc* Var = S->Fields->Items(1);
    TFieldDesc* Blob = S->Fields->Items(2);
    {
      TRec R(*S);
      S->PutField(Str, R.Buf, "old", 3);
      S->PutFieldAsVariant(Var, R.Buf, Variant("old"));
      S->PutFieldAsVariant(Blob, R.Buf, Variant("old"));
      S->GetBlob(Blob, R.Buf)->Commit();  // as posting the new record does
      S->AppendRecord(R.Buf);
    }
    uint8_t* Edit = S->AllocRecBuf();
    S->GetRecord(Edit);
    S->EditRecord(Edit);
    S->PutField(Str, Edit, "new value", 9);
    S->PutFieldAsVariant(Var, Edit, Variant("new"));
    S->WriteBlobField(Blob, Edit, 0, 3, "new");
    if (Post)
      S->PostRecord(Edit);
    else
      S->CancelRecord(Edit);
    TData::FreeRecBuf(Edit);

    // A plain copy of the stored record: it holds no references of its own.
    uint8_t* Now = S->AllocRecBuf();
    S->GetRecord(Now);
    Variant V;
    S->GetFieldAsVariant(Str, Now, V);
    EXPECT_EQ(V.AsString(), Post ? "new value" : "old");
    S->GetFieldAsVariant(Var, Now, V);
    EXPECT_EQ(V.AsString(), Post ? "new" : "old");
    S->GetFieldAsVariant(Blob, Now, V);
    const std::vector<uint8_t> Want =
        Post ? std::vector<uint8_t>{'n', 'e', 'w'} : std::vector<uint8_t>{'o', 'l', 'd'};
    EXPECT_EQ(V.AsBytes(), Want);
    TData::FreeRecBuf(Now);
  }
}

}  // namespace
}  // namespace tvx
