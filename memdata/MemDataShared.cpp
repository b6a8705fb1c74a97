#include "memdata/MemDataShared.h"

#include <string>

#include "memdata/MemDataConsts.h"

namespace tvx {

TSharedObject::~TSharedObject() {
  FRefCount = 0;
  FSignature = 0;
}

void TSharedObject::Release() {
  if (FRefCount <= 0)
    MemDataAssert(std::string(ClassName()) + ".Free RefCount = " + std::to_string(FRefCount));
  if (FRefCount == 1)
    delete this;
  else
    --FRefCount;
}

void TSharedObject::CheckValid() const {
  if (!IsAlive()) throw Exception(ResText(SInvalidSharedObject));
}

void* TSharedObject::GetHandle() noexcept {
  if (!FHandle) FHandle = this;
  return FHandle;
}

}  // namespace tvx
