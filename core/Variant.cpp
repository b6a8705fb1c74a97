// Variant storage: counted strings and arrays, copies, clears and the custom type registry.
#include "core/Variant.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/RtlOwners.h"
#include "core/VariantInternal.h"

namespace tvx {

// ---- counted string blocks -------------------------------------------------------------

namespace varimpl {

namespace {
// Sits directly in front of the characters. A variant stores the address of the characters, and
// the count and length are found by stepping back over this header, so the functions below must be
// given a pointer that NewBlock returned, or null where they test for it.
struct TStrHeader {
  std::atomic<int32_t> RefCount;
  uint32_t Length;  // in characters
};
static_assert(sizeof(TStrHeader) == 8);

TStrHeader* HeaderOf(const void* Chars) {
  return reinterpret_cast<TStrHeader*>(const_cast<char*>(static_cast<const char*>(Chars))) - 1;
}

// Allocates header, characters and a terminator, and returns the address of the characters with a
// count of 1 that belongs to the caller. Three UTF-16 characters take 8 + (3 + 1) * 2 = 16 bytes.
// The limit on Length keeps it within the 32-bit field and the size computation from overflowing.
void* NewBlock(size_t Length, size_t CharSize) {
  if (Length > UINT32_MAX / 4) throw EOutOfMemory(SVarOutOfMemory);
  void* raw = std::malloc(sizeof(TStrHeader) + (Length + 1) * CharSize);
  if (!raw) throw EOutOfMemory(SVarOutOfMemory);
  auto* h = new (raw) TStrHeader;
  h->RefCount.store(1, std::memory_order_relaxed);
  h->Length = static_cast<uint32_t>(Length);
  return h + 1;
}
}  // namespace

char* NewAnsiBlock(std::string_view S) {
  auto* p = static_cast<char*>(NewBlock(S.size(), 1));
  // An empty view may carry a null data pointer, which memcpy must not receive. Zeros inside the
  // text survive, because the length comes from the header and not from the terminator.
  if (!S.empty()) std::memcpy(p, S.data(), S.size());
  p[S.size()] = 0;
  return p;
}

char16_t* NewWideBlock(std::u16string_view S) {
  auto* p = static_cast<char16_t*>(NewBlock(S.size(), 2));
  if (!S.empty()) std::memcpy(p, S.data(), S.size() * 2);
  p[S.size()] = 0;
  return p;
}

void AddRefBlock(const void* Chars) noexcept {
  // Relaxed order is enough, since the caller already holds a reference that keeps the block
  // alive.
  if (Chars) HeaderOf(Chars)->RefCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseBlock(const void* Chars) noexcept {
  if (!Chars) return;
  TStrHeader* h = HeaderOf(Chars);
  // The thread that takes the count from 1 to 0 frees the block. Acquire-release order makes the
  // other threads' last accesses happen before that free.
  if (h->RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h->~TStrHeader();
    std::free(h);
  }
}

size_t BlockLength(const void* Chars) noexcept { return Chars ? HeaderOf(Chars)->Length : 0; }

// ---- element sizes -----------------------------------------------------------------

size_t PlainSize(TVarType Code) noexcept {
  // A result of 0 also serves as the test for "not a plain type": Resolve, TVarArray::Create and
  // ByRef refuse such codes. Strings, varVariant and codes with the array or reference flag end
  // there.
  switch (Code) {
    case varShortInt:
    case varByte:
      return 1;
    case varSmallint:
    case varWord:
    case varBoolean:
      return 2;
    case varInteger:
    case varLongWord:
    case varSingle:
      return 4;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
      return 8;
    default:
      return 0;
  }
}

void LoadPlain(TVarData& D, TVarType Code, const void* P) noexcept {
  D.VType = Code;
  // Narrow types fill just part of the eight bytes, so the rest is zeroed first. A varByte of 200
  // leaves VBytes as 200 followed by seven zeros.
  D.VInt64 = 0;
  std::memcpy(D.VBytes, P, PlainSize(Code));
}

void StorePlain(void* P, const TVarData& D) noexcept {
  std::memcpy(P, D.VBytes, PlainSize(D.VType));
}

// ---- resolving references ----------------------------------------------------------

TVarData Resolve(const TVarData& D) {
  // Follows variant references until a value or a reference to a plain type is reached; the limit
  // of 64 steps ends a cycle of references. The result is a bitwise copy that adds no reference
  // count, so it must not be cleared and is valid just as long as the source keeps its value.
  const TVarData* cur = &D;
  for (int depth = 0; depth < 64; ++depth) {
    if (!(cur->VType & varByRef)) return *cur;
    const TVarType base = cur->VType & ~varByRef;
    if (base == varVariant) {
      if (!cur->VPointer) throw EVariantBadVarTypeError(SVarBadType);
      cur = &static_cast<const Variant*>(cur->VPointer)->Data();
      continue;
    }
    if (PlainSize(base) == 0 || !cur->VPointer) throw EVariantBadVarTypeError(SVarBadType);
    TVarData out;
    LoadPlain(out, base, cur->VPointer);
    return out;
  }
  throw EVariantBadVarTypeError(SVarBadType);
}

}  // namespace varimpl

using namespace varimpl;

// ---- arrays ------------------------------------------------------------------------

TVarArray* TVarArray::Create(TVarType ElementType, std::span<const TVarArrayBound> Bounds) {
  // One allocation holds the object, its bounds and the elements, in that order. The new array has
  // a count of 1, owned by the caller.
  const size_t elemSize = ElementType == varVariant ? sizeof(Variant) : PlainSize(ElementType);
  if (elemSize == 0 || Bounds.empty() || Bounds.size() > 64)
    throw EVariantArrayCreateError(SVarArrayCreate);
  size_t count = 1;
  for (const auto& b : Bounds) {
    if (b.ElementCount < 0) throw EVariantArrayCreateError(SVarArrayCreate);
    // Checked before multiplying, so the product cannot wrap. A dimension of 0 elements skips the
    // division and makes the whole array empty, which is allowed.
    if (b.ElementCount != 0 && count > SIZE_MAX / 64 / static_cast<size_t>(b.ElementCount))
      throw EOutOfMemory(SVarOutOfMemory);
    count *= static_cast<size_t>(b.ElementCount);
  }
  // Rounds the start of the elements up to a multiple of 16: 40 bytes of object and bounds would
  // become (40 + 15) & ~15 = 48.
  const size_t head =
      (sizeof(TVarArray) + Bounds.size() * sizeof(TVarArrayBound) + 15) & ~size_t(15);
  if (count > (SIZE_MAX - head) / elemSize) throw EOutOfMemory(SVarOutOfMemory);
  // The extra byte keeps FData inside the allocation even when there are no elements.
  void* raw = std::malloc(head + count * elemSize + 1);
  if (!raw) throw EOutOfMemory(SVarOutOfMemory);
  auto* a = new (raw) TVarArray;
  a->FRefCount.store(1, std::memory_order_relaxed);
  a->FElementType = ElementType;
  a->FDimCount = static_cast<uint16_t>(Bounds.size());
  a->FElementSize = static_cast<uint32_t>(elemSize);
  a->FCount = count;
  a->FData = static_cast<uint8_t*>(raw) + head;
  std::memcpy(a->Bounds(), Bounds.data(), Bounds.size() * sizeof(TVarArrayBound));
  // Variant elements must be constructed, because assignment and destruction read their type code.
  // Plain elements start as zero bytes.
  if (ElementType == varVariant) {
    auto* v = reinterpret_cast<Variant*>(a->FData);
    for (size_t i = 0; i < count; ++i) new (v + i) Variant();
  } else if (count) {
    std::memset(a->FData, 0, count * elemSize);
  }
  return a;
}

TVarArray* TVarArray::Clone() const {
  // The holder owns the new array while elements are copied, since copying a variant can raise;
  // Release hands it to the caller at the end.
  auto a = TSharedRef<TVarArray>::Adopt(
      Create(FElementType, std::span<const TVarArrayBound>(Bounds(), FDimCount)));
  if (FElementType == varVariant) {
    const auto* src = reinterpret_cast<const Variant*>(FData);
    auto* dst = reinterpret_cast<Variant*>(a->FData);
    // Assignment keeps the counts right: strings and nested arrays are shared with the source,
    // while custom values are copied by their type. A bitwise copy would lead to double releases.
    for (size_t i = 0; i < FCount; ++i) dst[i] = src[i];
  } else if (FCount) {
    std::memcpy(a->FData, FData, FCount * FElementSize);
  }
  return a.Release();
}

void TVarArray::AddRef() noexcept { FRefCount.fetch_add(1, std::memory_order_relaxed); }

void TVarArray::Release() noexcept {
  if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The elements live in the same block as the object, so they are destroyed before it is freed.
  if (FElementType == varVariant) {
    auto* v = reinterpret_cast<Variant*>(FData);
    for (size_t i = 0; i < FCount; ++i) v[i].~Variant();
  }
  this->~TVarArray();
  std::free(this);
}

size_t TVarArray::IndexOf(std::initializer_list<int32_t> Indices) const {
  if (Indices.size() != FDimCount) throw EVariantBadIndexError(SVarArrayBounds);
  // The first dimension varies fastest, as in a safe array.
  size_t index = 0, stride = 1;
  const TVarArrayBound* b = Bounds();
  size_t d = 0;
  for (int32_t i : Indices) {
    // Computed in 64 bits, because an index far from a negative low bound would overflow 32 bits.
    const int64_t rel = static_cast<int64_t>(i) - b[d].LowBound;
    if (rel < 0 || rel >= b[d].ElementCount) throw EVariantBadIndexError(SVarArrayBounds);
    index += static_cast<size_t>(rel) * stride;
    stride *= static_cast<size_t>(b[d].ElementCount);
    ++d;
  }
  return index;
}

// ---- custom type registry ------------------------------------------------------------

namespace {
constexpr size_t cCustomSlots = 256;

// Lock serialises registering and unregistering. Lookups read the atomic slots without it.
struct TCustomRegistry {
  std::mutex Lock;
  std::array<std::atomic<TCustomVariantType*>, cCustomSlots> Types{};
};

TCustomRegistry& Registry() {
  // Built on first use, so a custom type that is itself a static object can register during
  // start-up whatever the order of initialisation, and the registry is destroyed after it.
  static TCustomRegistry registry;
  return registry;
}
}  // namespace

TCustomVariantType::TCustomVariantType() {
  TCustomRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // Takes the lowest free slot, so the code of a destroyed type is handed out again. Slot 2 gives
  // 0x010F + 2 = 0x0111.
  for (size_t i = 0; i < cCustomSlots; ++i) {
    if (r.Types[i].load(std::memory_order_relaxed) == nullptr) {
      FVarType = static_cast<TVarType>(varFirstCustom + i);
      r.Types[i].store(this, std::memory_order_release);
      return;
    }
  }
  throw EVariantError(SVarTypeTooManyCustom);
}

TCustomVariantType::~TCustomVariantType() {
  TCustomRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // Variants of this type should be gone by now: with the slot empty, copying one raises and
  // clearing one drops its data without calling the type.
  r.Types[FVarType - varFirstCustom].store(nullptr, std::memory_order_release);
}

std::string TCustomVariantType::Name() const { return Format("Custom%.4x", {unsigned(FVarType)}); }

TVarCompareResult TCustomVariantType::Compare(const TVarData&, const TVarData&) const {
  throw EVariantInvalidOpError(SInvalidVarOp);
}

void TCustomVariantType::CastTo(TVarData&, const TVarData& Source, TVarType VarType) const {
  throw EVariantTypeCastError(SVarTypeCouldNotConvert,
                              {VarTypeAsText(Source.VType), VarTypeAsText(VarType)});
}

void TCustomVariantType::Cast(TVarData&, const TVarData& Source) const {
  throw EVariantTypeCastError(SVarTypeCouldNotConvert, {VarTypeAsText(Source.VType), Name()});
}

TCustomVariantType* FindCustomVariantType(TVarType Code) {
  // The slots cover 0x010F to 0x020E. Higher codes up to varLastCustom pass IsCustom but have no
  // registered type.
  if (Code < varFirstCustom || Code >= varFirstCustom + cCustomSlots) return nullptr;
  return Registry().Types[Code - varFirstCustom].load(std::memory_order_acquire);
}

// ---- Variant: construction, copy, clear --------------------------------------------

Variant::Variant(std::string_view S) : Variant() {
  // The block is allocated before the type code is set. If the allocation raises, the destructor
  // still runs, because the delegated constructor has finished, and it must find an empty variant.
  FData.VString = NewAnsiBlock(S);
  FData.VType = varString;
}

Variant::Variant(std::u16string_view S) : Variant() {
  FData.VOleStr = NewWideBlock(S);
  FData.VType = varOleStr;
}

Variant Variant::FromDate(double DateTime) noexcept {
  Variant v;
  v.FData.VType = varDate;
  v.FData.VDate = DateTime;
  return v;
}

Variant Variant::FromSingle(float Value) noexcept {
  Variant v;
  v.FData.VType = varSingle;
  v.FData.VSingle = Value;
  return v;
}

Variant Variant::FromUString(std::u16string_view S) {
  Variant v;
  v.FData.VOleStr = NewWideBlock(S);
  v.FData.VType = varUString;
  return v;
}

Variant Variant::FromBytes(std::span<const uint8_t> Bytes) {
  if (Bytes.size() > static_cast<size_t>(INT32_MAX))
    throw EVariantArrayCreateError(SVarArrayCreate);
  const TVarArrayBound b{0, static_cast<int32_t>(Bytes.size())};
  Variant v;
  v.FData.VArray = TVarArray::Create(varByte, std::span<const TVarArrayBound>(&b, 1));
  v.FData.VType = varByteArray;
  if (!Bytes.empty()) std::memcpy(v.FData.VArray->Data(), Bytes.data(), Bytes.size());
  return v;
}

Variant Variant::ByRef(Variant* Target) noexcept {
  Variant v;
  // A null target is accepted here: Deref then stops at this variant, while Resolve raises.
  v.FData.VType = varVariant | varByRef;
  v.FData.VPointer = Target;
  return v;
}

Variant Variant::ByRef(TVarType Code, void* Target) {
  if (PlainSize(Code) == 0 || !Target) throw EVariantBadVarTypeError(SVarBadType);
  Variant v;
  v.FData.VType = Code | varByRef;
  v.FData.VPointer = Target;
  return v;
}

void Variant::CopyFrom(const TVarData& Src) {
  // FData is empty here.
  const TVarType t = Src.VType;
  // The flags are tested before the plain codes, because a code with varArray or varByRef is also
  // above varFirstCustom and would otherwise be taken for a custom type. A reference is copied as
  // a pointer, so both variants refer to the same target.
  if (t & varByRef) {
    FData = Src;
  } else if (t & varArray) {
    if (Src.VArray) Src.VArray->AddRef();  // a nil array is an empty one
    FData = Src;
  } else if (t == varString || t == varOleStr || t == varUString) {
    AddRefBlock(Src.VPointer);
    FData = Src;
  } else if (t >= varFirstCustom) {
    TCustomVariantType* type = FindCustomVariantType(t);
    if (!type) throw EVariantBadVarTypeError(SVarBadType);
    // The type fills a local value, so FData stays empty if Copy raises.
    TVarData dest{};
    dest.VType = varEmpty;
    type->Copy(dest, Src, false);
    FData = dest;
  } else {
    FData = Src;
  }
}

Variant::Variant(const Variant& Other) : Variant() {
  // Codes below varOleStr (0 to 7) own nothing and can be copied bit by bit; the same test guards
  // the fast paths of assignment and destruction.
  if (Other.FData.VType < varOleStr)
    FData = Other.FData;
  else
    CopyFrom(Other.FData);
}

Variant& Variant::operator=(const Variant& Other) {
  if (this == &Other) return *this;
  if (FData.VType < varOleStr && Other.FData.VType < varOleStr) {
    FData = Other.FData;
    return *this;
  }
  // The copy is complete before the old value is released, so a failure leaves this variant
  // unchanged, and Other may lie inside the array that is being replaced.
  Variant copy(Other);
  *this = std::move(copy);
  return *this;
}

Variant& Variant::operator=(Variant&& Other) noexcept {
  if (this == &Other) return *this;
  // Take the value first: other may live inside the array this variant releases.
  const TVarData taken = Other.FData;
  // Emptying the source makes this variant the single owner of that reference, so no count has to
  // change.
  Other.FData.VType = varEmpty;
  if (FData.VType >= varOleStr) ClearSlow();
  FData = taken;
  return *this;
}

void Variant::Clear() noexcept {
  if (FData.VType >= varOleStr) ClearSlow();
  FData.VType = varEmpty;
  FData.VInt64 = 0;
}

void Variant::ClearSlow() noexcept {
  // Mirrors the branches of CopyFrom, in the same order, and gives back what each of them
  // acquired. The variant ends empty, so clearing it again does nothing.
  const TVarType t = FData.VType;
  if (t & varByRef) {
    // references own nothing
  } else if (t & varArray) {
    if (FData.VArray) FData.VArray->Release();
  } else if (t == varString || t == varOleStr || t == varUString) {
    ReleaseBlock(FData.VPointer);
  } else if (t >= varFirstCustom) {
    if (TCustomVariantType* type = FindCustomVariantType(t)) type->Clear(FData);
  }
  FData.VType = varEmpty;
  FData.VInt64 = 0;
}

void Variant::Attach(const TVarData& Data) noexcept {
  // Data is taken over bit by bit without counting, so the caller must not release it afterwards.
  // It must not refer to this variant's own data, which is cleared first.
  Clear();
  FData = Data;
}

const Variant& Variant::Deref() const {
  // Follows references to variants and no others: a reference to a plain type is returned as it
  // is, which is why the tests below mask out varByRef. Unlike Resolve it does not raise on a null
  // target or after 64 steps, but returns the variant reached.
  const Variant* cur = this;
  for (int depth = 0;
       depth < 64 && cur->FData.VType == (varVariant | varByRef) && cur->FData.VPointer; ++depth)
    cur = static_cast<const Variant*>(cur->FData.VPointer);
  return *cur;
}

bool Variant::IsString() const noexcept {
  const TVarType t = Deref().FData.VType & ~varByRef;
  return t == varString || t == varOleStr || t == varUString;
}

bool Variant::IsOrdinal() const noexcept {
  switch (Deref().FData.VType & ~varByRef) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsFloat() const noexcept {
  const TVarType t = Deref().FData.VType & ~varByRef;
  return t == varSingle || t == varDouble;
}

bool Variant::IsNumeric() const noexcept {
  const TVarType t = Deref().FData.VType & ~varByRef;
  // The two ranges leave out varDate and varBoolean, although IsOrdinal accepts varBoolean.
  return (t >= varSmallint && t <= varCurrency) || (t >= varShortInt && t <= varUInt64);
}

bool Variant::IsCustom() const noexcept {
  const TVarType t = Deref().FData.VType;
  return t >= varFirstCustom && t <= varLastCustom;
}

std::string_view Variant::StringView() const noexcept {
  // References are not followed here. The view points into the counted block and is valid while
  // some variant still holds it.
  if (FData.VType != varString) return {};
  return std::string_view(FData.VString, BlockLength(FData.VString));
}

std::u16string_view Variant::OleStrView() const noexcept {
  if (FData.VType != varOleStr && FData.VType != varUString) return {};
  return std::u16string_view(FData.VOleStr, BlockLength(FData.VOleStr));
}

// ---- Variant: arrays ----------------------------------------------------------------

namespace {
const TVarArray* ArrayOf(const Variant& V) {
  // Looks through variant references, so the reading functions also work on a reference to an
  // array variant. A nil array raises here, whereas ArrayDimCount answers 0 for it.
  const TVarData& d = V.Deref().Data();
  if ((d.VType & varArray) == 0 || (d.VType & varByRef) != 0 || !d.VArray)
    throw EVariantNotArrayError(SVarNotArray);
  return d.VArray;
}
}  // namespace

int32_t Variant::ArrayDimCount() const noexcept {
  const TVarData& d = Deref().FData;
  return (d.VType & varArray) && !(d.VType & varByRef) && d.VArray ? d.VArray->DimCount() : 0;
}

int32_t Variant::ArrayLowBound(int32_t Dim) const {
  const TVarArray* a = ArrayOf(*this);
  if (Dim < 1 || Dim > a->DimCount()) throw EVariantBadIndexError(SVarArrayBounds);
  return a->Bounds()[Dim - 1].LowBound;
}

int32_t Variant::ArrayHighBound(int32_t Dim) const {
  const TVarArray* a = ArrayOf(*this);
  if (Dim < 1 || Dim > a->DimCount()) throw EVariantBadIndexError(SVarArrayBounds);
  const TVarArrayBound& b = a->Bounds()[Dim - 1];
  // Low bound 1 with 5 elements gives 5; an empty dimension from 0 gives -1, one below its low
  // bound.
  return static_cast<int32_t>(static_cast<int64_t>(b.LowBound) + b.ElementCount - 1);
}

size_t Variant::ArrayElementCount() const noexcept {
  // A non-zero dimension count proves that the dereferenced variant holds a non-nil array, so
  // VArray can be used without another test.
  return ArrayDimCount() ? Deref().FData.VArray->Count() : 0;
}

TVarType Variant::ArrayElementType() const noexcept {
  return ArrayDimCount() ? Deref().FData.VArray->ElementType() : varEmpty;
}

size_t Variant::ArrayElementSize() const noexcept {
  return ArrayDimCount() ? Deref().FData.VArray->ElementSize() : 0;
}

const void* Variant::ArrayData() const noexcept {
  return ArrayDimCount() ? Deref().FData.VArray->Data() : nullptr;
}

void* Variant::ArrayDataForWrite() {
  if ((FData.VType & varArray) == 0 || (FData.VType & varByRef) != 0 || !FData.VArray)
    throw EVariantNotArrayError(SVarNotArray);
  // Copies share one array until somebody writes. The clone is made before the old reference is
  // dropped, so a failure changes nothing. Fetch the pointer again after copying this variant,
  // because a write through an older pointer would show in both.
  if (FData.VArray->RefCount() > 1) {
    TVarArray* copy = FData.VArray->Clone();
    FData.VArray->Release();
    FData.VArray = copy;
  }
  return FData.VArray->Data();
}

Variant Variant::GetElement(std::initializer_list<int32_t> Indices) const {
  const TVarArray* a = ArrayOf(*this);
  const size_t i = a->IndexOf(Indices);
  const uint8_t* p = static_cast<const uint8_t*>(a->Data()) + i * a->ElementSize();
  // A variant element comes back as a counted copy, so the result stays valid when the array is
  // changed or released.
  if (a->ElementType() == varVariant) return *reinterpret_cast<const Variant*>(p);
  Variant v;
  LoadPlain(v.FData, a->ElementType(), p);
  return v;
}

void Variant::PutElement(std::initializer_list<int32_t> Indices, const Variant& Value) {
  const size_t i = ArrayOf(*this)->IndexOf(Indices);
  // Reading through a reference is allowed, writing is not. The index is checked before this, so a
  // bad one raises its own error and never causes a clone.
  if (FData.VType & varByRef) throw EVariantInvalidOpError(SInvalidVarOp);
  const TVarType et = FData.VArray->ElementType();
  if (et == varVariant) {
    // Value may be an element of this array or this very variant. In the second case the copy
    // raises the count to 2, so ArrayDataForWrite clones and the array does not end up containing
    // itself.
    Variant copy(Value);
    auto* base = static_cast<Variant*>(ArrayDataForWrite());
    base[i] = std::move(copy);
    return;
  }
  // Converted before the array is unshared, so a failed conversion leaves it untouched. StorePlain
  // takes the size from the converted value's code, which therefore has to match the element type.
  const Variant converted = Value.AsType(et);
  auto* base = static_cast<uint8_t*>(ArrayDataForWrite());
  StorePlain(base + i * FData.VArray->ElementSize(), converted.FData);
}

void CreateVarArray(Variant& V, std::span<const int32_t> Bounds, TVarType VarType) {
  if (Bounds.empty() || Bounds.size() % 2 != 0) throw EVariantArrayCreateError(SVarArrayCreate);
  std::vector<TVarArrayBound> dims;
  dims.reserve(Bounds.size() / 2);
  for (size_t i = 0; i < Bounds.size(); i += 2) {
    // The pair (1, 5) gives 5 elements, (0, -1) gives an empty dimension and (3, 1) gives -1 and
    // is refused. The 64-bit arithmetic keeps extreme bounds from overflowing.
    const int64_t count = static_cast<int64_t>(Bounds[i + 1]) - Bounds[i] + 1;
    if (count < 0 || count > INT32_MAX) throw EVariantArrayCreateError(SVarArrayCreate);
    dims.push_back({Bounds[i], static_cast<int32_t>(count)});
  }
  TVarData d{};
  // The array is created before V is touched, so V keeps its old value if creation fails.
  d.VArray = TVarArray::Create(VarType, dims);
  d.VType = varArray | VarType;
  V.Attach(d);
}

Variant VarArrayCreate(std::span<const int32_t> Bounds, TVarType VarType) {
  Variant v;
  CreateVarArray(v, Bounds, VarType);
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> Values) {
  // With no values the bounds are 0 and -1, which CreateVarArray accepts as an empty array.
  const int32_t b[2] = {0, static_cast<int32_t>(Values.size()) - 1};
  Variant v = VarArrayCreate(b, varVariant);
  auto* dst = static_cast<Variant*>(v.ArrayDataForWrite());
  for (const Variant& x : Values) *dst++ = x;
  return v;
}

}  // namespace tvx
