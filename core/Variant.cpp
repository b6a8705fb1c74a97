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
struct TStrHeader {
  std::atomic<int32_t> RefCount;
  uint32_t Length;  // in characters
};
static_assert(sizeof(TStrHeader) == 8);

TStrHeader* HeaderOf(const void* chars) {
  return reinterpret_cast<TStrHeader*>(const_cast<char*>(static_cast<const char*>(chars))) - 1;
}

void* NewBlock(size_t length, size_t charSize) {
  if (length > UINT32_MAX / 4) throw EOutOfMemory(SVarOutOfMemory);
  void* raw = std::malloc(sizeof(TStrHeader) + (length + 1) * charSize);
  if (!raw) throw EOutOfMemory(SVarOutOfMemory);
  auto* h = new (raw) TStrHeader;
  h->RefCount.store(1, std::memory_order_relaxed);
  h->Length = static_cast<uint32_t>(length);
  return h + 1;
}
}  // namespace

char* NewAnsiBlock(std::string_view s) {
  auto* p = static_cast<char*>(NewBlock(s.size(), 1));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  p[s.size()] = 0;
  return p;
}

char16_t* NewWideBlock(std::u16string_view s) {
  auto* p = static_cast<char16_t*>(NewBlock(s.size(), 2));
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * 2);
  p[s.size()] = 0;
  return p;
}

void AddRefBlock(const void* chars) noexcept {
  if (chars) HeaderOf(chars)->RefCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseBlock(const void* chars) noexcept {
  if (!chars) return;
  TStrHeader* h = HeaderOf(chars);
  if (h->RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h->~TStrHeader();
    std::free(h);
  }
}

size_t BlockLength(const void* chars) noexcept { return chars ? HeaderOf(chars)->Length : 0; }

// ---- element sizes -----------------------------------------------------------------

size_t PlainSize(TVarType code) noexcept {
  switch (code) {
    case varShortInt: case varByte: return 1;
    case varSmallint: case varWord: case varBoolean: return 2;
    case varInteger: case varLongWord: case varSingle: return 4;
    case varDouble: case varCurrency: case varDate: case varInt64: case varUInt64: return 8;
    default: return 0;
  }
}

void LoadPlain(TVarData& d, TVarType code, const void* p) noexcept {
  d.VType = code;
  d.VInt64 = 0;
  std::memcpy(d.VBytes, p, PlainSize(code));
}

void StorePlain(void* p, const TVarData& d) noexcept { std::memcpy(p, d.VBytes, PlainSize(d.VType)); }

// ---- resolving references ----------------------------------------------------------

TVarData Resolve(const TVarData& d) {
  const TVarData* cur = &d;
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

TVarArray* TVarArray::Create(TVarType elementType, std::span<const TVarArrayBound> bounds) {
  const size_t elemSize = elementType == varVariant ? sizeof(Variant) : PlainSize(elementType);
  if (elemSize == 0 || bounds.empty() || bounds.size() > 64)
    throw EVariantArrayCreateError(SVarArrayCreate);
  size_t count = 1;
  for (const auto& b : bounds) {
    if (b.ElementCount < 0) throw EVariantArrayCreateError(SVarArrayCreate);
    if (b.ElementCount != 0 && count > SIZE_MAX / 64 / static_cast<size_t>(b.ElementCount))
      throw EOutOfMemory(SVarOutOfMemory);
    count *= static_cast<size_t>(b.ElementCount);
  }
  const size_t head = (sizeof(TVarArray) + bounds.size() * sizeof(TVarArrayBound) + 15) & ~size_t(15);
  if (count > (SIZE_MAX - head) / elemSize) throw EOutOfMemory(SVarOutOfMemory);
  void* raw = std::malloc(head + count * elemSize + 1);
  if (!raw) throw EOutOfMemory(SVarOutOfMemory);
  auto* a = new (raw) TVarArray;
  a->FRefCount.store(1, std::memory_order_relaxed);
  a->FElementType = elementType;
  a->FDimCount = static_cast<uint16_t>(bounds.size());
  a->FElementSize = static_cast<uint32_t>(elemSize);
  a->FCount = count;
  a->FData = static_cast<uint8_t*>(raw) + head;
  std::memcpy(a->Bounds(), bounds.data(), bounds.size() * sizeof(TVarArrayBound));
  if (elementType == varVariant) {
    auto* v = reinterpret_cast<Variant*>(a->FData);
    for (size_t i = 0; i < count; ++i) new (v + i) Variant();
  } else if (count) {
    std::memset(a->FData, 0, count * elemSize);
  }
  return a;
}

TVarArray* TVarArray::Clone() const {
  auto a = TSharedRef<TVarArray>::Adopt(
      Create(FElementType, std::span<const TVarArrayBound>(Bounds(), FDimCount)));
  if (FElementType == varVariant) {
    const auto* src = reinterpret_cast<const Variant*>(FData);
    auto* dst = reinterpret_cast<Variant*>(a->FData);
    for (size_t i = 0; i < FCount; ++i) dst[i] = src[i];
  } else if (FCount) {
    std::memcpy(a->FData, FData, FCount * FElementSize);
  }
  return a.Release();
}

void TVarArray::AddRef() noexcept { FRefCount.fetch_add(1, std::memory_order_relaxed); }

void TVarArray::Release() noexcept {
  if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (FElementType == varVariant) {
    auto* v = reinterpret_cast<Variant*>(FData);
    for (size_t i = 0; i < FCount; ++i) v[i].~Variant();
  }
  this->~TVarArray();
  std::free(this);
}

size_t TVarArray::IndexOf(std::initializer_list<int32_t> indices) const {
  if (indices.size() != FDimCount) throw EVariantBadIndexError(SVarArrayBounds);
  // The first dimension varies fastest, as in a safe array.
  size_t index = 0, stride = 1;
  const TVarArrayBound* b = Bounds();
  size_t d = 0;
  for (int32_t i : indices) {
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

struct TCustomRegistry {
  std::mutex Lock;
  std::array<std::atomic<TCustomVariantType*>, cCustomSlots> Types{};
};

TCustomRegistry& Registry() {
  static TCustomRegistry registry;
  return registry;
}
}  // namespace

TCustomVariantType::TCustomVariantType() {
  TCustomRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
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

TCustomVariantType* FindCustomVariantType(TVarType code) {
  if (code < varFirstCustom || code >= varFirstCustom + cCustomSlots) return nullptr;
  return Registry().Types[code - varFirstCustom].load(std::memory_order_acquire);
}

// ---- Variant: construction, copy, clear --------------------------------------------

Variant::Variant(std::string_view s) : Variant() {
  FData.VString = NewAnsiBlock(s);
  FData.VType = varString;
}

Variant::Variant(std::u16string_view s) : Variant() {
  FData.VOleStr = NewWideBlock(s);
  FData.VType = varOleStr;
}

Variant Variant::FromDate(double dateTime) noexcept {
  Variant v;
  v.FData.VType = varDate;
  v.FData.VDate = dateTime;
  return v;
}

Variant Variant::FromSingle(float value) noexcept {
  Variant v;
  v.FData.VType = varSingle;
  v.FData.VSingle = value;
  return v;
}

Variant Variant::FromUString(std::u16string_view s) {
  Variant v;
  v.FData.VOleStr = NewWideBlock(s);
  v.FData.VType = varUString;
  return v;
}

Variant Variant::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX))
    throw EVariantArrayCreateError(SVarArrayCreate);
  const TVarArrayBound b{0, static_cast<int32_t>(bytes.size())};
  Variant v;
  v.FData.VArray = TVarArray::Create(varByte, std::span<const TVarArrayBound>(&b, 1));
  v.FData.VType = varByteArray;
  if (!bytes.empty()) std::memcpy(v.FData.VArray->Data(), bytes.data(), bytes.size());
  return v;
}

Variant Variant::ByRef(Variant* target) noexcept {
  Variant v;
  v.FData.VType = varVariant | varByRef;
  v.FData.VPointer = target;
  return v;
}

Variant Variant::ByRef(TVarType code, void* target) {
  if (PlainSize(code) == 0 || !target) throw EVariantBadVarTypeError(SVarBadType);
  Variant v;
  v.FData.VType = code | varByRef;
  v.FData.VPointer = target;
  return v;
}

void Variant::CopyFrom(const TVarData& src) {
  // FData is empty here.
  const TVarType t = src.VType;
  if (t & varByRef) {
    FData = src;
  } else if (t & varArray) {
    if (src.VArray) src.VArray->AddRef();  // a nil array is an empty one
    FData = src;
  } else if (t == varString || t == varOleStr || t == varUString) {
    AddRefBlock(src.VPointer);
    FData = src;
  } else if (t >= varFirstCustom) {
    TCustomVariantType* type = FindCustomVariantType(t);
    if (!type) throw EVariantBadVarTypeError(SVarBadType);
    TVarData dest{};
    dest.VType = varEmpty;
    type->Copy(dest, src, false);
    FData = dest;
  } else {
    FData = src;
  }
}

Variant::Variant(const Variant& other) : Variant() {
  if (other.FData.VType < varOleStr)
    FData = other.FData;
  else
    CopyFrom(other.FData);
}

Variant& Variant::operator=(const Variant& other) {
  if (this == &other) return *this;
  if (FData.VType < varOleStr && other.FData.VType < varOleStr) {
    FData = other.FData;
    return *this;
  }
  Variant copy(other);
  *this = std::move(copy);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) return *this;
  // Take the value first: other may live inside the array this variant releases.
  const TVarData taken = other.FData;
  other.FData.VType = varEmpty;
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

void Variant::Attach(const TVarData& data) noexcept {
  Clear();
  FData = data;
}

const Variant& Variant::Deref() const {
  const Variant* cur = this;
  for (int depth = 0; depth < 64 && cur->FData.VType == (varVariant | varByRef) && cur->FData.VPointer;
       ++depth)
    cur = static_cast<const Variant*>(cur->FData.VPointer);
  return *cur;
}

bool Variant::IsString() const noexcept {
  const TVarType t = Deref().FData.VType & ~varByRef;
  return t == varString || t == varOleStr || t == varUString;
}

bool Variant::IsOrdinal() const noexcept {
  switch (Deref().FData.VType & ~varByRef) {
    case varSmallint: case varInteger: case varBoolean: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64: case varUInt64:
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
  return (t >= varSmallint && t <= varCurrency) || (t >= varShortInt && t <= varUInt64);
}

bool Variant::IsCustom() const noexcept {
  const TVarType t = Deref().FData.VType;
  return t >= varFirstCustom && t <= varLastCustom;
}

std::string_view Variant::StringView() const noexcept {
  if (FData.VType != varString) return {};
  return std::string_view(FData.VString, BlockLength(FData.VString));
}

std::u16string_view Variant::OleStrView() const noexcept {
  if (FData.VType != varOleStr && FData.VType != varUString) return {};
  return std::u16string_view(FData.VOleStr, BlockLength(FData.VOleStr));
}

// ---- Variant: arrays ----------------------------------------------------------------

namespace {
const TVarArray* ArrayOf(const Variant& v) {
  const TVarData& d = v.Deref().Data();
  if ((d.VType & varArray) == 0 || (d.VType & varByRef) != 0 || !d.VArray)
    throw EVariantNotArrayError(SVarNotArray);
  return d.VArray;
}
}  // namespace

int32_t Variant::ArrayDimCount() const noexcept {
  const TVarData& d = Deref().FData;
  return (d.VType & varArray) && !(d.VType & varByRef) && d.VArray ? d.VArray->DimCount() : 0;
}

int32_t Variant::ArrayLowBound(int32_t dim) const {
  const TVarArray* a = ArrayOf(*this);
  if (dim < 1 || dim > a->DimCount()) throw EVariantBadIndexError(SVarArrayBounds);
  return a->Bounds()[dim - 1].LowBound;
}

int32_t Variant::ArrayHighBound(int32_t dim) const {
  const TVarArray* a = ArrayOf(*this);
  if (dim < 1 || dim > a->DimCount()) throw EVariantBadIndexError(SVarArrayBounds);
  const TVarArrayBound& b = a->Bounds()[dim - 1];
  return static_cast<int32_t>(static_cast<int64_t>(b.LowBound) + b.ElementCount - 1);
}

size_t Variant::ArrayElementCount() const noexcept {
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
  if (FData.VArray->RefCount() > 1) {
    TVarArray* copy = FData.VArray->Clone();
    FData.VArray->Release();
    FData.VArray = copy;
  }
  return FData.VArray->Data();
}

Variant Variant::GetElement(std::initializer_list<int32_t> indices) const {
  const TVarArray* a = ArrayOf(*this);
  const size_t i = a->IndexOf(indices);
  const uint8_t* p = static_cast<const uint8_t*>(a->Data()) + i * a->ElementSize();
  if (a->ElementType() == varVariant) return *reinterpret_cast<const Variant*>(p);
  Variant v;
  LoadPlain(v.FData, a->ElementType(), p);
  return v;
}

void Variant::PutElement(std::initializer_list<int32_t> indices, const Variant& value) {
  const size_t i = ArrayOf(*this)->IndexOf(indices);
  if (FData.VType & varByRef) throw EVariantInvalidOpError(SInvalidVarOp);
  const TVarType et = FData.VArray->ElementType();
  if (et == varVariant) {
    Variant copy(value);
    auto* base = static_cast<Variant*>(ArrayDataForWrite());
    base[i] = std::move(copy);
    return;
  }
  const Variant converted = value.AsType(et);
  auto* base = static_cast<uint8_t*>(ArrayDataForWrite());
  StorePlain(base + i * FData.VArray->ElementSize(), converted.FData);
}

void CreateVarArray(Variant& V, std::span<const int32_t> bounds, TVarType varType) {
  if (bounds.empty() || bounds.size() % 2 != 0) throw EVariantArrayCreateError(SVarArrayCreate);
  std::vector<TVarArrayBound> dims;
  dims.reserve(bounds.size() / 2);
  for (size_t i = 0; i < bounds.size(); i += 2) {
    const int64_t count = static_cast<int64_t>(bounds[i + 1]) - bounds[i] + 1;
    if (count < 0 || count > INT32_MAX) throw EVariantArrayCreateError(SVarArrayCreate);
    dims.push_back({bounds[i], static_cast<int32_t>(count)});
  }
  TVarData d{};
  d.VArray = TVarArray::Create(varType, dims);
  d.VType = varArray | varType;
  V.Attach(d);
}

Variant VarArrayCreate(std::span<const int32_t> bounds, TVarType varType) {
  Variant v;
  CreateVarArray(v, bounds, varType);
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  const int32_t b[2] = {0, static_cast<int32_t>(values.size()) - 1};
  Variant v = VarArrayCreate(b, varVariant);
  auto* dst = static_cast<Variant*>(v.ArrayDataForWrite());
  for (const Variant& x : values) *dst++ = x;
  return v;
}

}  // namespace tvx
