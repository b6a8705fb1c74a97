// Plain field access: values of the common fixed types and inline text are read and written
// without the per-value hooks, with the same record bytes and answers as through them, and a
// store class that overrides a hook keeps its values going through it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memdata/MemDataList.h"
#include "tests/memdata/SpecStore.h"

namespace tvx {
namespace {

using test::TFieldSpec;
using test::TSpecStore;

// Overrides every value hook with the base behaviour: its values take the hooked path.
class THookedStore : public TSpecStore<> {
 public:
  using TSpecStore<>::TSpecStore;
  bool GetNull(TFieldDesc* Field, uint8_t* RecBuf) override {
    ++Calls;
    return TSpecStore<>::GetNull(Field, RecBuf);
  }
  void SetNull(TFieldDesc* Field, uint8_t* RecBuf, bool Value) override {
    ++Calls;
    TSpecStore<>::SetNull(Field, RecBuf, Value);
  }
  void SetNullBit(TFieldDesc* Field, uint8_t* RecBuf, bool Value) override {
    TSpecStore<>::SetNullBit(Field, RecBuf, Value);
  }
  void GetFieldData(TFieldDesc* Field, uint8_t* Src, uint16_t& Len, void* Dest,
                    bool NeedConvert) override {
    TSpecStore<>::GetFieldData(Field, Src, Len, Dest, NeedConvert);
  }
  void PutFieldData(TFieldDesc* Field, uint8_t* Dest, uint8_t* LenAddr, const void* ValueAddr,
                    uint16_t ValueLen, bool Flag, bool NoRound) override {
    TSpecStore<>::PutFieldData(Field, Dest, LenAddr, ValueAddr, ValueLen, Flag, NoRound);
  }
  bool NeedConvertEOL() override { return false; }
  int Calls = 0;
};

// Reports every value of its first field null: a read must ask it.
class TNullingStore : public TSpecStore<> {
 public:
  using TSpecStore<>::TSpecStore;
  bool GetNull(TFieldDesc* Field, uint8_t* RecBuf) override {
    return Field->FieldNo == 1 || TSpecStore<>::GetNull(Field, RecBuf);
  }
};

class TNullingChild : public TNullingStore {
 public:
  using TNullingStore::TNullingStore;
};

static_assert(ValueHooksBelow<TSpecStore<>, TData>() == 0);
static_assert(ValueHooksBelow<THookedStore, TData>() == (cReadHooks | cWriteHooks));
static_assert(ValueHooksBelow<TNullingChild, TData>() == vhGetNull);
static_assert(ValueHooksBelow<TNullingChild, TNullingStore>() == 0,
              "an override in the class asked about is not below it");

template <typename T>
TDataPtr<T> OpenStore(const std::vector<TFieldSpec>& Specs) {
  auto S = TData::Create<T>(Specs);
  S->Open();
  return S;
}

struct TRecord {
  explicit TRecord(TData& S) : Store(S), Buf(S.AllocRecBuf()) {
    std::memset(Buf, 0xA5, static_cast<size_t>(S.Layout.RecordSize));
    S.InitRecord(Buf);
  }
  ~TRecord() { TData::FreeRecBuf(Buf); }
  std::vector<uint8_t> Bytes() const { return {Buf, Buf + Store.Layout.RecordSize}; }
  TData& Store;
  uint8_t* Buf;
};

struct TRead {
  std::vector<uint8_t> Out;
  uint16_t Len = 0;
  bool Blank = false;
  bool operator==(const TRead&) const = default;
};

TRead ReadField(TData& S, TFieldDesc* F, uint8_t* Buf) {
  TRead R;
  R.Out.assign(48, 0xCC);
  S.GetField(F, Buf, R.Out.data(), R.Len, false, R.Blank);
  return R;
}

TEST(PlainFieldTest, PlainAndHookedPathsAgree) {
  const std::vector<TFieldSpec> Specs = {
      {"I8", fdtInt8},      {"I16", fdtInt16},      {"I32", fdtInt32},   {"I64", fdtInt64},
      {"U16", fdtUInt16},   {"U64", fdtUInt64},     {"Sgl", fdtSingle},  {"Flt", fdtFloat},
      {"Cur", fdtCurrency}, {"Bool", fdtBoolean},   {"S", fdtString, 6}, {"U32", fdtUInt32},
      {"Date", fdtDate},    {"W", fdtWideString, 4}};
  auto Plain = OpenStore<TSpecStore<>>(Specs);
  auto Hooked = OpenStore<THookedStore>(Specs);
  const TPlainKind Kinds[] = {pkFixed, pkFixed,  pkFixed4, pkFixed8, pkFixed, pkFixed8, pkFixed4,
                              pkFloat, pkFixed8, pkFixed,  pkString, pkNone,  pkNone,   pkNone};
  for (int32_t i = 0; i < Plain->Fields->Count(); ++i) {
    SCOPED_TRACE(Plain->Fields->Items(i)->Name);
    EXPECT_EQ(Plain->Fields->Items(i)->GetPlainKind(), Kinds[i]);
  }
  Plain->Fields->Items(7)->Scale = 2;
  Hooked->Fields->Items(7)->Scale = 2;

  struct TCase {
    int32_t Field;
    std::vector<uint8_t> Value;
    bool NoRound = false;
    bool Trim = false;
  };
  auto Bytes = [](const auto& V) {
    std::vector<uint8_t> B(sizeof V);
    std::memcpy(B.data(), &V, sizeof V);
    return B;
  };
  auto Text = [](std::string_view T) { return std::vector<uint8_t>(T.begin(), T.end()); };
  const std::vector<TCase> Cases = {
      {0, Bytes(int16_t{-5})},  // an Int8 takes two bytes, as its buffer size says
      {1, Bytes(int16_t{-30000})},
      {2, Bytes(int32_t{123456789})},
      {3, Bytes(int64_t{-9000000000LL})},
      {4, Bytes(uint16_t{65535})},
      {5, Bytes(uint64_t{18000000000000000000ULL})},
      {6, Bytes(1.25f)},
      {7, Bytes(2.345678), false},  // rounded to two places
      {7, Bytes(2.345678), true},   // kept
      {8, Bytes(int64_t{1234567})},
      {9, Bytes(uint16_t{1})},
      {10, Text("abc")},
      {10, Text("abcdefgh")},            // cut to the length
      {10, Text("ab\xC3\xA9\xC3\xA9")},  // cut before a split character
      {10, Text("ab   "), false, true},  // trimmed on reading
      {10, Text("")},
      {11, Bytes(uint32_t{4000000000U})},
      {12, Bytes(int32_t{700000})},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "field " << C.Field << " size " << C.Value.size());
    TRecord P(*Plain);
    TRecord H(*Hooked);
    TFieldDesc* PF = Plain->Fields->Items(C.Field);
    TFieldDesc* HF = Hooked->Fields->Items(C.Field);
    const auto Len = static_cast<uint16_t>(C.Value.size());
    Plain->PutField(PF, P.Buf, C.Value.data(), Len, false, C.NoRound);
    Hooked->PutField(HF, H.Buf, C.Value.data(), Len, false, C.NoRound);
    EXPECT_EQ(P.Bytes(), H.Bytes());
    Plain->TrimVarChar = C.Trim;
    Hooked->TrimVarChar = C.Trim;
    EXPECT_EQ(ReadField(*Plain, PF, P.Buf), ReadField(*Hooked, HF, H.Buf));
    // A null write, and the null read, take the hooks on both sides.
    Plain->PutField(PF, P.Buf, nullptr, 0);
    Hooked->PutField(HF, H.Buf, nullptr, 0);
    EXPECT_EQ(P.Bytes(), H.Bytes());
    const TRead Null = ReadField(*Plain, PF, P.Buf);
    EXPECT_TRUE(Null.Blank);
    EXPECT_EQ(Null, ReadField(*Hooked, HF, H.Buf));
  }
  EXPECT_GT(Hooked->Calls, 0);

  // A field whose value changed to a plain-incompatible form is planned again with the layout.
  TFieldDesc* F = Plain->Fields->Items(2);
  F->SetDataType(fdtDate);
  EXPECT_EQ(F->GetPlainKind(), pkNone);
}

TEST(PlainFieldTest, OverriddenHookIsAskedForEveryValue) {
  auto S = OpenStore<TNullingChild>({{"A", fdtInt32}, {"B", fdtInt32}});
  TRecord R(*S);
  const int32_t V = 7;
  S->PutField(S->Fields->Items(0), R.Buf, &V, 0);
  S->PutField(S->Fields->Items(1), R.Buf, &V, 0);
  EXPECT_TRUE(ReadField(*S, S->Fields->Items(0), R.Buf).Blank);
  const TRead B = ReadField(*S, S->Fields->Items(1), R.Buf);
  EXPECT_FALSE(B.Blank);
  EXPECT_EQ(std::memcmp(B.Out.data(), &V, sizeof V), 0);
}

// Blob values take the null hooks of a class that overrides them, and the base's otherwise.
TEST(PlainFieldTest, BlobWritesAskOverriddenNullHooks) {
  auto Hooked = OpenStore<THookedStore>({{"B", fdtBlob}});
  auto Plain = OpenStore<TSpecStore<>>({{"B", fdtBlob}});
  for (TData* S : {static_cast<TData*>(Hooked.get()), static_cast<TData*>(Plain.get())}) {
    TRecord R(*S);
    S->CreateComplexFields(R.Buf, true);
    TFieldDesc* F = S->Fields->Items(0);
    const int Before = Hooked->Calls;
    S->WriteBlobField(F, R.Buf, 0, 3, "abc");
    EXPECT_EQ(Hooked->Calls - Before, S == Hooked.get() ? 2 : 0) << "GetNull, then SetNull";
    EXPECT_EQ(R.Buf[S->Layout.DataSize], 0);
    char Out[4] = {};
    EXPECT_EQ(S->ReadBlobField(F, R.Buf, 0, 3, Out), 3u);
    EXPECT_STREQ(Out, "abc");
    S->FreeComplexFields(R.Buf, true);
  }
}

}  // namespace
}  // namespace tvx
