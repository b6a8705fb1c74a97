// Filter and IndexFieldNames texts over fuzzed input: parsing a filter, a field constraint and
// a sort specification on a small store, evaluating a parsed filter on every record, and the
// LIKE matcher on the two halves of the input. Besides "no crash": a failed parse leaves no
// tree; a parsed filter keeps its text; a failed sort specification leaves the list linked
// with every record in it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "memdata/MemDataFilter.h"
#include "memdata/MemDataList.h"
#include "tests/memdata/SpecStore.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "FilterFuzz: %s\n", What);
  std::abort();
}

using TFuzzStore = test::TSpecStore<>;

constexpr int32_t cRecords = 4;

TDataPtr<TFuzzStore> MakeStore() {
  auto S = TData::Create<TFuzzStore>(std::vector<test::TFieldSpec>{{"ID", fdtInt32},
                                                                   {"Name", fdtString, 20},
                                                                   {"Price", fdtFloat},
                                                                   {"When", fdtDateTime},
                                                                   {"Flag", fdtBoolean}});
  S->Open();
  uint8_t* Buf = S->AllocRecBuf();
  const char* Names[cRecords] = {"abc", "", "A%_\\", "x\xC3\xA9y"};
  for (int32_t i = 0; i < cRecords; ++i) {
    S->InitRecord(Buf);
    const double Price = i * 1.5;
    S->PutField(S->Fields->Items(0), Buf, &i, 0);
    S->PutField(S->Fields->Items(1), Buf, Names[i], static_cast<uint16_t>(std::strlen(Names[i])));
    if (i != 1) S->PutField(S->Fields->Items(2), Buf, &Price, 0, false, true);
    S->SetToEnd();
    S->AddRecord(Buf);
  }
  TData::FreeRecBuf(Buf);
  return S;
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  auto S = MakeStore();

  TFilter Filter(S.get(), Text);
  try {
    Filter.Parse();
  } catch (const Exception&) {
    Check(Filter.Root == nullptr, "a failed parse left a tree");
  }
  Check(Filter.Text == Text, "the filter lost its text");
  if (Filter.Root) {
    for (PItemHeader P = S->FirstItem; P; P = TItemHeader::GetNext(P)) {
      S->FilterRecBuf = TItemHeader::Data(P);
      try {
        TData::IsTrue(S->EvaluateExpression(Filter.Root));
      } catch (const Exception&) {  // conversion errors pass out by design
      }
    }
  }

  try {
    TFieldConstraint Constraint(S.get(), Text, "failed", S->Fields->Items(2), true);
  } catch (const Exception&) {
  }

  try {
    S->SetIndexFieldNames(Text);
  } catch (const Exception&) {
  }
  int32_t Count = 0;
  PItemHeader Prev = nullptr;
  for (PItemHeader P = S->FirstItem; P; P = TItemHeader::GetNext(P)) {
    Check(TItemHeader::GetPrev(P) == Prev, "a broken back link");
    Prev = P;
    ++Count;
  }
  Check(Prev == S->LastItem && Count == cRecords, "records lost from the list");

  const size_t Half = Size / 2;
  MatchLike(std::string_view(Text).substr(0, Half), std::string_view(Text).substr(Half));
  return 0;
}
