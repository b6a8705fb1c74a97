// Reference-counted objects that record buffers refer to by an 8-byte handle.
#pragma once

#include <cstdint>

#include "core/Rtl.h"
#include "core/RtlOwners.h"

namespace tvx {

class Variant;
class TBlob;

// The counted base of blobs, variant objects and structured values. A new object holds one
// reference; Release drops one and destroys the object with the last. The destructor is
// protected: nothing but Release ends an object, so a counted handle is always live.
// The count is not atomic: an object is used from one thread at a time. Hold it through
// TSharedRef.
class TSharedObject {
 public:
  TSharedObject() = default;
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  virtual const char* ClassName() const noexcept { return "TSharedObject"; }
  // The object as a blob, nil for any other kind (cheaper than a dynamic cast per value).
  virtual TBlob* AsBlob() noexcept { return nullptr; }

  int32_t RefCount() const noexcept { return FRefCount; }
  // Adds one reference; answers the object.
  TSharedObject* AddRef() noexcept {
    ++FRefCount;
    return this;
  }
  // Drops one reference; the last one destroys the object. A count already at 0 or below is
  // an assertion failure.
  void Release();
  // Release of a possibly nil object.
  static void Release(TSharedObject* Obj) {
    if (Obj) Obj->Release();
  }
  void Free() { Release(); }
  static void Free(TSharedObject* Obj) { Release(Obj); }

  // Raises "Invalid SharedObject" unless the object is alive.
  void CheckValid() const;
  // True for a live object of this family (the signature of a destroyed one is cleared).
  bool IsAlive() const noexcept { return FSignature == LiveSignature && FRefCount > 0; }

  // The value that record buffers store for the object, and its way back.
  void* GetHandle() noexcept;
  static TSharedObject* FromHandle(void* Handle) noexcept {
    return static_cast<TSharedObject*>(Handle);
  }

  // V becomes a by-reference variant (type 0x4000) whose pointer is the object.
  void GetAsVariant(Variant& V);
  // The object of such a variant; nil for Empty, Null or a nil pointer. Another variant type
  // is an assertion failure; a pointer to no live shared object raises "Invalid SharedObject".
  static TSharedObject* FromVariant(const Variant& V);

 protected:
  virtual ~TSharedObject();

 private:
  static constexpr uint32_t LiveSignature = 0x4A424F53;

  uint32_t FSignature = LiveSignature;
  int32_t FRefCount = 1;
  void* FHandle = nullptr;
};

// Replaces a counted reference: nothing when unchanged, else releases the old one and adds a
// reference to the new one.
template <typename T>
void AssignShared(T*& Field, T* Value) {
  if (Field == Value) return;
  if (Value) Value->AddRef();
  T* old = Field;
  Field = Value;
  TSharedObject::Release(old);
}

}  // namespace tvx
