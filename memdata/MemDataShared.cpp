// TSharedObject: counting, handles, variants and the validity check.
#include "memdata/MemDataShared.h"

#include <string>

#include "core/Variant.h"
#include "memdata/MemDataConsts.h"

namespace tvx {

TSharedObject::~TSharedObject() {
  FRefCount = 0;
  FSignature = 0;
}

void TSharedObject::Release() {
  if (FRefCount <= 0)
    MemDataAssert(std::string(ClassName()) + ".Free RefCount = " + std::to_string(FRefCount));
  if (--FRefCount == 0) delete this;
}

void TSharedObject::CheckValid() const {
  if (!IsAlive()) throw Exception(SInvalidSharedObject);
}

void* TSharedObject::GetHandle() noexcept {
  if (!FHandle) FHandle = this;
  return FHandle;
}

void TSharedObject::GetAsVariant(Variant& V) {
  TVarData data{};
  data.VType = varByRef;
  data.VPointer = this;
  V.Clear();
  V.Attach(data);
}

TSharedObject* TSharedObject::FromVariant(const Variant& V) {
  const TVarData& data = V.Data();
  if (data.VType == varEmpty || data.VType == varNull) return nullptr;
  if (data.VType != varByRef) MemDataAssert("FromVariant of an unexpected Variant type");
  auto* obj = static_cast<TSharedObject*>(data.VPointer);
  if (!obj) return nullptr;
  if (!obj->IsAlive()) throw Exception(SInvalidSharedObject);
  return obj;
}

}  // namespace tvx
