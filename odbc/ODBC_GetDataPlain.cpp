// SQLGetData's plain copies: the value of a plain field of an SQLite record goes into a target
// of its own kind with one copy, no variant and no allocation. Anything else (a conversion, a
// value that needs a diagnostic or pieces) is left to the general path.
#include "odbc/ODBC_GetDataPlain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "access/QVAccessFields.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataRaw.h"
#include "sqlite/LiteRecordSet.h"

namespace tvx {

namespace {

// The copy of a field type into a target class; pcNone for the pairs the general path takes.
TPlainCopy PlainCopyOf(uint16_t Type, TPlainTarget Target) noexcept {
  const bool Integer = Target == ptSigned || Target == ptUnsigned || Target == ptBit;
  if (Type >= fdtInt8 && Type <= fdtInt64) return Integer ? pcSigned : pcNone;
  if (Type >= fdtUInt8 && Type <= fdtUInt64) return Integer ? pcUnsigned : pcNone;
  if (Type == fdtSingle || Type == fdtFloat) return Target == ptFloat ? pcFloat : pcNone;
  switch (Type) {
    case fdtString:
    case fdtExtString:
      return Target == ptChar ? pcText : Target == ptWide ? pcWide : pcNone;
    case fdtBytes:
    case fdtVarBytes:
    case fdtExtVarBytes:
      return Target == ptBinary ? pcBytes : pcNone;
    case fdtBlob:
      return Target == ptBinary ? pcBlob : pcNone;
    case fdtMemo:
      return Target == ptChar ? pcBlob : pcNone;
    default:
      return pcNone;
  }
}

// The bytes of each number type, fdtInt8 to fdtFloat.
constexpr uint8_t cNumberSizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
static_assert(fdtFloat - fdtInt8 + 1 == std::size(cNumberSizes));

// A number of Size bytes, widened from its type of that size among T1 to T8.
template <typename T1, typename T2, typename T4, typename T8>
T8 LoadInteger(const uint8_t* Buf, uint8_t Size) noexcept {
  switch (Size) {
    case 1:
      return LoadAt<T1>(Buf);
    case 2:
      return LoadAt<T2>(Buf);
    case 4:
      return LoadAt<T4>(Buf);
    default:
      return LoadAt<T8>(Buf);
  }
}

// The low Size bytes of a value that fits them: its two's complement for a signed target.
void StoreInteger(void* Target, uint64_t Value, uint8_t Size) noexcept {
  switch (Size) {
    case 1: {
      const auto V = static_cast<uint8_t>(Value);
      std::memcpy(Target, &V, 1);
      break;
    }
    case 2: {
      const auto V = static_cast<uint16_t>(Value);
      std::memcpy(Target, &V, 2);
      break;
    }
    case 4: {
      const auto V = static_cast<uint32_t>(Value);
      std::memcpy(Target, &V, 4);
      break;
    }
    default:
      std::memcpy(Target, &Value, 8);
  }
}

// S holds a text or byte run for the general writer, as the general read leaves it.
[[gnu::noinline]] TPlainResult Loaded(TODBCGetDataState& S, TSourceKind Kind, const char* Data,
                                      size_t Size) {
  S.Reset();
  S.Source = Kind;
  S.SourceData = Data;
  S.SourceSize = Size;
  return prLoaded;
}

// UTF-8 text into SQL_C_WCHAR when it fits whole with its terminating zero.
[[gnu::noinline]] TPlainResult CopyWide(TODBCGetDataState& S, const char* Src, size_t N,
                                        void* Target, SQLLEN BufferLength, SQLLEN& Length) {
  const size_t Units = LiteUtf16Length(Src, N);
  const size_t Room = static_cast<size_t>(BufferLength) / 2;
  if (Units == 0 && Room == 0) {
    Length = 0;
    return prDone;
  }
  // The converter writes whole code units: an odd address takes the general path's copy.
  if (Units >= Room || reinterpret_cast<uintptr_t>(Target) % alignof(char16_t) != 0)
    return Loaded(S, skText, Src, N);
  auto* Dest = static_cast<char16_t*>(Target);
  LiteUtf8ToUtf16(Src, N, Dest, Units);
  Dest[Units] = 0;
  Length = static_cast<SQLLEN>(Units * 2);
  return prDone;
}

// An 8-bit blob or memo that fits whole: read by the blob itself into the target. A read that
// fills the room asks the size only then, to tell a whole value from a cut one.
[[gnu::noinline]] TPlainResult CopyBlob(const TODBCGetDataPlan& P, const uint8_t* Buf, void* Target,
                                        SQLLEN BufferLength, SQLLEN& Length) {
  auto* Blob = static_cast<TBlob*>(TData::GetObjectFromBuf(Buf));
  if (!Blob) return prNull;
  if (Blob->IsUnicode() || Blob->HasRollback()) return prGeneral;
  const bool Text = P.Ext;  // a memo, with its terminating zero
  const uint32_t Room = static_cast<uint32_t>(
      std::min<SQLLEN>(Text ? std::max<SQLLEN>(BufferLength - 1, 0) : BufferLength, UINT32_MAX));
  // A count of 0 would read to the end.
  const uint32_t Read = Room ? Blob->Read(0, Room, Target) : 0;
  if (Read == 0 && Blob->IsNull()) return prNull;
  if (Read == Room && Blob->GetSize() > Read) return prGeneral;
  if (Text && BufferLength > 0) static_cast<char*>(Target)[Read] = 0;
  Length = Read;
  return prDone;
}

}  // namespace

void PlanPlainCopy(const TQVRecordSet& Rs, const TQVFieldDesc& F, TPlainTarget Target, uint8_t Size,
                   TODBCGetDataPlan& P) {
  P.Copy = pcNone;
  P.RecordSet = &Rs;
  // The general read handles child fields, mapped and encrypted values, trimmed text and the
  // records of other record sets; an SQLite record keeps NULL in the field's null byte.
  const auto* Lite = dynamic_cast<const TSQLiteRecordSet*>(&Rs);
  if (!Lite || F.HasParent() || F.MapConverter || F.FieldDescKind != fdkData ||
      Rs.GetEncryptBitsOffset() >= 0 || Rs.TrimVarChar || (Rs.TrimFixedChar && F.Fixed))
    return;
  const uint16_t Type = F.GetDataType();
  const TPlainCopy Copy = PlainCopyOf(Type, Target);
  if (Copy == pcNone) return;
  P.Copy = Copy;
  P.TargetSize = Size;
  if (Type >= fdtInt8 && Type <= fdtFloat) P.SourceSize = cNumberSizes[Type - fdtInt8];
  P.DataOffset = F.DataOffset;
  P.LenOffset = F.Offset;
  P.HasLen = F.HasValueLen();
  P.NullOffset = Lite->Layout.DataSize + F.FieldNo - 1;
  // For a blob, whether it is a memo read into SQL_C_CHAR; for text and bytes, out of line.
  P.Ext = Copy == pcBlob ? Type == fdtMemo : Type == fdtExtString || Type == fdtExtVarBytes;
  if (Target == ptBit) {
    P.Min = 0;
    P.Max = 1;
  } else if (Target == ptSigned) {
    P.Max = (uint64_t{1} << (Size * 8 - 1)) - 1;
    P.Min = -static_cast<int64_t>(P.Max) - 1;
  } else if (Target == ptUnsigned) {
    P.Min = 0;
    P.Max = Size == 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (Size * 8)) - 1;
  }
}

TPlainResult CopyPlain(const TODBCGetDataPlan& P, TODBCGetDataState& S, const uint8_t* Data,
                       void* Target, SQLLEN BufferLength, SQLLEN& Length) {
  // A blob marked NULL may still hold content: the general read decides.
  if (Data[P.NullOffset] == 1) return P.Copy == pcBlob ? prGeneral : prNull;
  const uint8_t* Buf = Data + P.DataOffset;
  switch (P.Copy) {
    case pcSigned: {
      // Out of the target's range: the general path reports it.
      const int64_t V = LoadInteger<int8_t, int16_t, int32_t, int64_t>(Buf, P.SourceSize);
      if (V < P.Min || (V > 0 && static_cast<uint64_t>(V) > P.Max)) return prGeneral;
      StoreInteger(Target, static_cast<uint64_t>(V), P.TargetSize);
      Length = P.TargetSize;
      return prDone;
    }
    case pcUnsigned: {
      const uint64_t V = LoadInteger<uint8_t, uint16_t, uint32_t, uint64_t>(Buf, P.SourceSize);
      if (V > P.Max) return prGeneral;
      StoreInteger(Target, V, P.TargetSize);
      Length = P.TargetSize;
      return prDone;
    }
    case pcFloat: {
      const double D = P.SourceSize == 4 ? LoadAt<float>(Buf) : LoadAt<double>(Buf);
      if (P.TargetSize == 8) {
        std::memcpy(Target, &D, sizeof D);
      } else {
        if (std::isfinite(D) && std::fabs(D) > std::numeric_limits<float>::max()) return prGeneral;
        const auto F = static_cast<float>(D);
        std::memcpy(Target, &F, sizeof F);
      }
      Length = P.TargetSize;
      return prDone;
    }
    case pcBlob:
      return CopyBlob(P, Buf, Target, BufferLength, Length);
    default:
      break;
  }
  // Text and bytes: in the record, or out of it through the pointer in the slot.
  const char* Src = P.Ext ? LoadPtrAt<const char>(Buf, 0) : reinterpret_cast<const char*>(Buf);
  const size_t N = Src && P.HasLen ? LoadAt<uint16_t>(Data, static_cast<size_t>(P.LenOffset)) : 0;
  if (P.Copy == pcWide) return CopyWide(S, Src, N, Target, BufferLength, Length);
  const bool Text = P.Copy == pcText;
  if (N + (Text ? 1 : 0) <= static_cast<size_t>(BufferLength)) {
    if (N) std::memcpy(Target, Src, N);
    if (Text) static_cast<char*>(Target)[N] = 0;
  } else if (N != 0) {
    return Loaded(S, Text ? skText : skBytes, Src, N);
  }
  Length = static_cast<SQLLEN>(N);
  return prDone;
}

}  // namespace tvx
