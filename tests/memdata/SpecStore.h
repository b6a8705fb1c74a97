// A record store for the tests, benchmarks and fuzz targets of the record store: it describes
// its fields from a list and lays them out when it opens.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "memdata/MemDataList.h"

namespace tvx::test {

struct TFieldSpec {
  const char* Name;
  uint16_t DataType;
  uint16_t Length = 0;
};

template <typename TBase = TMemData>
class TSpecStore : public TBase {
 public:
  explicit TSpecStore(typename TBase::TCreateKey Key, std::vector<TFieldSpec> ASpecs = {})
      : TBase(Key), Specs(std::move(ASpecs)) {}

  void InternalOpen(bool KeepFields) override {
    TBase::InternalOpen(KeepFields);
    this->InitFields();
  }
  void InternalInitFieldDescs() override {
    for (const TFieldSpec& S : Specs) {
      auto F = this->CreateFieldDesc();
      F->Name = S.Name;
      F->SetDataType(S.DataType);
      F->Length = S.Length;
      F->Size = this->GetBufferSize(S.DataType, S.Length);
      F->FieldNo = static_cast<uint16_t>(this->Fields->Count() + 1);
      this->Fields->Add(std::move(F));
    }
  }

  std::vector<TFieldSpec> Specs;
};

}  // namespace tvx::test
