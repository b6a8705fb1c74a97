// TSQLiteRecordSet's row fetch: the per-field readers, the block loop, the SQL-literal row form
// and the text helpers of the hot path (UTF-8 to UTF-16, whole-character cuts, fixed dates).
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/FMTBcd.h"
#include "core/QVFunctionsGuid.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "sqlite/LiteRecordSet.h"

namespace tvx {

namespace {

using H = TItemHeader;
using B = TBlockHeader;

template <typename T>
void Put(void* Dest, T Value) noexcept {
  std::memcpy(Dest, &Value, sizeof Value);
}

// The first and the last sizeof(W) bytes of a run of Size, sizeof(W) <= Size <= 2 sizeof(W).
template <typename W>
void CopyEnds(uint8_t* Dest, const char* Src, size_t Size) noexcept {
  W head, tail;
  std::memcpy(&head, Src, sizeof head);
  std::memcpy(&tail, Src + Size - sizeof tail, sizeof tail);
  std::memcpy(Dest, &head, sizeof head);
  std::memcpy(Dest + Size - sizeof tail, &tail, sizeof tail);
}

// Copies Size bytes, without a call for the short texts most fields hold.
inline void CopyText(uint8_t* Dest, const char* Src, size_t Size) noexcept {
  struct T16 {
    uint64_t A, B;
  };
  if (Size > 32) {
    std::memcpy(Dest, Src, Size);
  } else if (Size >= 16) {
    CopyEnds<T16>(Dest, Src, Size);
  } else if (Size >= 8) {
    CopyEnds<uint64_t>(Dest, Src, Size);
  } else if (Size >= 4) {
    CopyEnds<uint32_t>(Dest, Src, Size);
  } else if (Size > 0) {
    Dest[0] = static_cast<uint8_t>(Src[0]);
    Dest[Size / 2] = static_cast<uint8_t>(Src[Size / 2]);
    Dest[Size - 1] = static_cast<uint8_t>(Src[Size - 1]);
  }
}

void PutLength(uint8_t* Buffer, const TLiteFieldReader& R, uint16_t Value) noexcept {
  if (R.LengthOffset >= 0) Put(Buffer + R.LengthOffset, Value);
}

const TFormatSettings& PointSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = 0;
    return s;
  }();
  return settings;
}

bool IsBlobKind(TLiteReadKind Kind) noexcept {
  return Kind == rkBlob || Kind == rkMemo || Kind == rkWideMemo;
}

TLiteReadKind KindOf(uint16_t DataType, bool Bound) noexcept {
  switch (DataType) {
    case fdtString:
      return rkString;
    case fdtExtString:
      return Bound ? rkString : rkExtString;
    case fdtWideString:
      return rkWideString;
    case fdtExtWideString:
      return Bound ? rkWideString : rkExtWideString;
    case fdtInt8:
      return rkInt8;
    case fdtUInt8:
      return rkUInt8;
    case fdtInt16:
      return rkInt16;
    case fdtUInt16:
      return rkUInt16;
    case fdtInt32:
      return rkInt32;
    case fdtUInt32:
      return rkUInt32;
    case fdtInt64:
    case fdtUInt64:
      return rkInt64;
    case fdtSingle:
      return rkSingle;
    case fdtFloat:
    case fdtCurrency:
      return rkFloat;
    case fdtExtended:
      return rkExtended;
    case fdtBCD:
      return rkBCD;
    case fdtFMTBCD:
      return rkFMTBCD;
    case fdtDate:
      return rkDate;
    case fdtTime:
      return rkTime;
    case fdtDateTime:
      return rkDateTime;
    case fdtSQLTimeStamp:
      return rkSQLTimeStamp;
    case fdtODBCDate:
      return rkODBCDate;
    case fdtODBCTime:
      return rkODBCTime;
    case fdtSQLTimeStampOffset:
      return rkTimeStampOffset;
    case fdtBoolean:
      return rkBoolean;
    case fdtBytes:
    case fdtVarBytes:
      return rkBytes;
    case fdtExtVarBytes:
      return Bound ? rkBytes : rkExtVarBytes;
    case fdtBlob:
      return rkBlob;
    case fdtMemo:
      return rkMemo;
    case fdtWideMemo:
      return rkWideMemo;
    case fdtGuid:
      return rkGuid;
    default:
      return rkUnknown;
  }
}

// Replaces a blob's content with one piece of Size bytes; answers its data (nil for Size 0).
// Null marks the database's NULL: an empty value is an empty blob, not a null one.
// Piece data follows a header of even size in a malloc'ed block: UTF-16 units may go there.
// A blob refilled row after row keeps its one piece: an empty value leaves it unused, and a
// small piece grows to the next power of two, so values of varying sizes stop allocating. A
// piece past that size is kept only for a value of at least half its size, so a record does
// not hold the room of one large value for the rows after it.
static_assert(TPieceHeader::Size % alignof(char16_t) == 0);
constexpr size_t cRoundedPieces = 65536;

// RefillBlob's new piece, when the one the blob holds does not fit the value.
[[gnu::noinline]] uint8_t* RefillBlobPiece(TQVBlobData* Data, size_t Size, bool Null) {
  if (Data->FirstPiece) Data->Clear();
  Data->NullFlag = Null;
  if (Size == 0) return nullptr;
  if (Size > static_cast<size_t>(INT32_MAX)) throw EOutOfMemory("Blob too large");
  const size_t room = Size < cRoundedPieces ? std::bit_ceil(Size) : Size;
  PPieceHeader piece = TBlob::AllocPiece(static_cast<int32_t>(room));
  TPieceHeader::SetUsed(piece, static_cast<int32_t>(Size));
  Data->AppendPiece(piece);
  return PieceDataAddress(piece);
}

inline uint8_t* RefillBlob(TBlob* Blob, size_t Size, bool Null = false) {
  // Values arrive from the database: no rollback content is kept for them.
  TQVBlobData* data = Blob->GetData();
  PPieceHeader first = data->FirstPiece;
  if (first && !TPieceHeader::GetNext(first)) {
    const auto have = static_cast<size_t>(TPieceHeader::GetSize(first));
    if (have >= Size && (have <= cRoundedPieces || Size >= have / 2)) [[likely]] {
      TPieceHeader::SetUsed(first, static_cast<int32_t>(Size));
      data->NullFlag = Null;
      return Size > 0 ? PieceDataAddress(first) : nullptr;
    }
  }
  return RefillBlobPiece(data, Size, Null);
}

int32_t Digits(const char*& P, const char* End, int32_t Count) noexcept {
  if (End - P < Count) return -1;
  int32_t v = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const char c = P[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  P += Count;
  return v;
}

// "hh:nn:ss[.f]" at P; the fraction's first nine digits are kept.
bool ParseTimePart(const char*& P, const char* End, char TimeSeparator, TDateTime& Time,
                   uint32_t& Nanoseconds) noexcept {
  const int32_t h = Digits(P, End, 2);
  if (h < 0 || P == End || *P++ != TimeSeparator) return false;
  const int32_t n = Digits(P, End, 2);
  if (n < 0 || P == End || *P++ != TimeSeparator) return false;
  const int32_t s = Digits(P, End, 2);
  if (s < 0) return false;
  Nanoseconds = 0;
  if (P != End && *P == '.') {
    ++P;
    int32_t count = 0;
    uint32_t ns = 0;
    for (; P != End && *P >= '0' && *P <= '9'; ++P, ++count)
      if (count < 9) ns = ns * 10 + static_cast<uint32_t>(*P - '0');
    if (count == 0) return false;
    for (int32_t i = count; i < 9; ++i) ns *= 10;
    Nanoseconds = ns;
  }
  return TryEncodeTime(h, n, s, 0, Time);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text helpers

size_t LiteUtf8ToUtf16(const char* Src, size_t Bytes, char16_t* Dest, size_t Capacity) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(Src);
  size_t i = 0, o = 0;
  while (i < Bytes && o < Capacity) {
    if (i + 8 <= Bytes && o + 8 <= Capacity) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        for (size_t k = 0; k < 8; ++k) Dest[o + k] = s[i + k];
        i += 8;
        o += 8;
        continue;
      }
    }
    const uint32_t c = s[i];
    if (c < 0x80) {
      Dest[o++] = static_cast<char16_t>(c);
      ++i;
      continue;
    }
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    auto cont = [&](size_t k) { return i + k < Bytes && (s[i + k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      const uint32_t v = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        n = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      const uint32_t v = ((c & 0x07) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                         ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        n = 4;
      }
    }
    if (cp >= 0x10000) {
      if (o + 2 > Capacity) break;
      cp -= 0x10000;
      Dest[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      Dest[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      Dest[o++] = static_cast<char16_t>(cp);
    }
    i += n;
  }
  return o;
}

size_t LiteUtf16Length(const char* Src, size_t Bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(Src);
  size_t units = 0;
  for (size_t i = 0; i < Bytes;) {
    const uint32_t c = s[i];
    auto cont = [&](size_t k) { return i + k < Bytes && (s[i + k] & 0xC0) == 0x80; };
    size_t n = 1, u = 1;
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      const uint32_t v = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) n = 3;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      const uint32_t v = ((c & 0x07) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                         ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) n = 4, u = 2;
    }
    i += n;
    units += u;
  }
  return units;
}

size_t LiteUtf8Cut(const char* Src, size_t Bytes, size_t Limit) noexcept {
  if (Bytes <= Limit) return Bytes;
  const auto* s = reinterpret_cast<const unsigned char*>(Src);
  // A character spans at most four bytes: back up over at most three continuation bytes.
  size_t p = Limit;
  for (int32_t k = 0; k < 3 && p > 0 && (s[p] & 0xC0) == 0x80; ++k) --p;
  return (s[p] & 0xC0) == 0x80 ? Limit : p;
}

bool LiteParseFixedDateTime(std::string_view Text, char DateSeparator, char TimeSeparator,
                            TDateTime& Value, uint32_t& Nanoseconds) noexcept {
  const char* p = Text.data();
  const char* end = p + Text.size();
  Nanoseconds = 0;
  if (Text.size() >= 3 && Text[2] == TimeSeparator) {
    TDateTime t;
    if (!ParseTimePart(p, end, TimeSeparator, t, Nanoseconds) || p != end) return false;
    Value = t;
    return true;
  }
  const int32_t y = Digits(p, end, 4);
  if (y < 0 || p == end || *p++ != DateSeparator) return false;
  const int32_t m = Digits(p, end, 2);
  if (m < 0 || p == end || *p++ != DateSeparator) return false;
  const int32_t d = Digits(p, end, 2);
  TDateTime date;
  if (d < 0 || !TryEncodeDate(y, m, d, date)) return false;
  if (p == end) {
    Value = date;
    return true;
  }
  if (*p != ' ' && *p != 'T') return false;
  ++p;
  TDateTime t;
  if (!ParseTimePart(p, end, TimeSeparator, t, Nanoseconds) || p != end) return false;
  Value = date >= 0 ? date + t : date - t;
  return true;
}

std::string LiteDoubleLiteral(double Value) {
  if (std::isnan(Value)) return "NULL";
  if (std::isinf(Value)) return Value > 0 ? "1e999" : "-1e999";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  std::string s(buf, r.ptr);
  // A REAL stays a REAL when read back.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// ---------------------------------------------------------------------------------------------
// Readers

// The per-kind readers. The common kinds read the value first: only a zero or a nil answer
// can be NULL, and only then is the storage class asked. Anything they do not settle goes to
// General, which asks the storage class and reads by the field's data type.
struct TLiteReaders {
  static void Skip(TSQLiteRecordSet&, const TLiteFieldReader&, uint8_t*, int32_t, TSQLite3API&,
                   sqlite3_stmt*) noexcept {}

  // No result column: always NULL.
  static void NoColumn(TSQLiteRecordSet& Rs, const TLiteFieldReader& R, uint8_t* Buffer, int32_t,
                       TSQLite3API&, sqlite3_stmt*) {
    Rs.SetNullValue(R, Buffer);
  }

  [[gnu::noinline]] static void General(TSQLiteRecordSet& Rs, const TLiteFieldReader& R,
                                        uint8_t* Buffer, int32_t Row, TSQLite3API& Api,
                                        sqlite3_stmt* Stmt) {
    const int32_t col = R.Column;
    const int32_t storage = Api.sqlite3_column_type(Stmt, col);
    if (storage == SQLITE_NULL) {
      Rs.SetNullValue(R, Buffer);
      return;
    }
    Buffer[R.NullOffset] = 0;
    try {
      Rs.ReadValue(R, Buffer, Row, Api, Stmt, storage);
    } catch (const ERangeError&) {
      if (!Rs.FNoteValueLimits) throw;
      Rs.OutOfRange(R, Buffer, {});
    } catch (const EConvertError&) {
      // A text its field's type cannot read (a date that is none): kept as it came, so the
      // reader converts it and reports that value alone.
      if (!Rs.FNoteValueLimits) throw;
      Rs.SetNullValue(R, Buffer);
      const bool bytes = storage == SQLITE_BLOB;
      const void* p = bytes ? Api.sqlite3_column_blob(Stmt, col)
                            : static_cast<const void*>(Api.sqlite3_column_text(Stmt, col));
      Rs.NoteWhole(R, Buffer, p, p ? static_cast<size_t>(Api.sqlite3_column_bytes(Stmt, col)) : 0,
                   bytes);
    }
  }

  // A number into its record slot, or into its row of the bound buffer with its length.
  template <typename T, bool Bound>
  static void PutNumber(TSQLiteRecordSet& Rs, const TLiteFieldReader& R, uint8_t* Buffer,
                        int32_t Row, T Value) {
    if constexpr (Bound) {
      if (uint8_t* dest = Rs.ValueSlot(R, Buffer, Row)) {
        Put(dest, Value);
        Rs.PutBoundLength(R, Row, sizeof Value);
      }
    } else {
      Buffer[R.NullOffset] = 0;
      Put(Buffer + R.DataOffset, Value);
    }
  }

  // A 64-bit integer, a range-checked 32-bit one or a double. A plain value is stored at once;
  // zero (perhaps NULL) and a value out of range go to NumberRest.
  template <typename T, bool Bound>
  [[gnu::always_inline]] static void ReadNumber(TSQLiteRecordSet& Rs, const TLiteFieldReader& R,
                                                uint8_t* Buffer, int32_t Row, TSQLite3API& Api,
                                                sqlite3_stmt* Stmt) {
    constexpr bool cReal = std::is_same_v<T, double>;
    std::conditional_t<cReal, double, int64_t> v;
    if constexpr (cReal)
      v = Api.sqlite3_column_double(Stmt, R.Column);
    else
      v = Api.sqlite3_column_int64(Stmt, R.Column);
    bool plain = v != 0;
    if constexpr (std::is_same_v<T, int32_t>) plain = plain && v >= INT32_MIN && v <= INT32_MAX;
    if (plain) [[likely]]
      PutNumber<T, Bound>(Rs, R, Buffer, Row, static_cast<T>(v));
    else
      NumberRest<T, Bound>(Rs, R, Buffer, Row, Api, Stmt, v);
  }

  template <typename T, bool Bound, typename V>
  [[gnu::noinline]] static void NumberRest(TSQLiteRecordSet& Rs, const TLiteFieldReader& R,
                                           uint8_t* Buffer, int32_t Row, TSQLite3API& Api,
                                           sqlite3_stmt* Stmt, V Value) {
    if (Value == 0 && Api.sqlite3_column_type(Stmt, R.Column) == SQLITE_NULL) {
      Buffer[R.NullOffset] = 1;
      return;
    }
    if constexpr (std::is_same_v<T, int32_t>) {
      if (Value < INT32_MIN || Value > INT32_MAX)
        return Rs.OutOfRange(R, Buffer, std::to_string(Value));
    }
    PutNumber<T, Bound>(Rs, R, Buffer, Row, static_cast<T>(Value));
  }

  template <typename T, bool Bound>
  static void Number(TSQLiteRecordSet& Rs, const TLiteFieldReader& R, uint8_t* Buffer, int32_t Row,
                     TSQLite3API& Api, sqlite3_stmt* Stmt) {
    ReadNumber<T, Bound>(Rs, R, Buffer, Row, Api, Stmt);
  }

  // 8-bit text into the record (inline) or the string heap (ext); Counted: the field is known
  // to have its length word.
  template <bool Ext, bool Counted = false>
  [[gnu::always_inline]] static void ReadString(TSQLiteRecordSet& Rs, const TLiteFieldReader& R,
                                                uint8_t* Buffer, int32_t Row, TSQLite3API& Api,
                                                sqlite3_stmt* Stmt) {
    const int32_t col = R.Column;
    const auto* p = reinterpret_cast<const char*>(Api.sqlite3_column_text(Stmt, col));
    if (!p) [[unlikely]]
      return NilText(Rs, R, Buffer, Row, Api, Stmt);
    const size_t n = static_cast<size_t>(Api.sqlite3_column_bytes(Stmt, col));
    size_t keep = n;
    if (n > R.Length) [[unlikely]] {
      keep = Rs.FUseUTF8 ? LiteUtf8Cut(p, n, R.Length) : R.Length;
      Rs.NoteCut(R, Buffer, p, n, false);
    }
    uint8_t* dest = Buffer + R.DataOffset;
    if constexpr (Ext) {
      // Held in the string heap, the slot keeping its address.
      Put(dest, Rs.StringHeap->AllocStr(keep ? p : "", static_cast<int32_t>(keep)));
    } else {
      CopyText(dest, p, keep);
      dest[keep] = 0;
    }
    if constexpr (Counted)
      Put(Buffer + R.LengthOffset, static_cast<uint16_t>(keep));
    else
      PutLength(Buffer, R, static_cast<uint16_t>(keep));
    Buffer[R.NullOffset] = 0;
  }

  // Nil text is NULL, or a failed conversion (no memory): the engine tells which.
  [[gnu::noinline]] static void NilText(TSQLiteRecordSet& Rs, const TLiteFieldReader& R,
                                        uint8_t* Buffer, int32_t Row, TSQLite3API& Api,
                                        sqlite3_stmt* Stmt) {
    if (Api.sqlite3_column_type(Stmt, R.Column) == SQLITE_NULL)
      Buffer[R.NullOffset] = 1;
    else
      General(Rs, R, Buffer, Row, Api, Stmt);
  }

  template <bool Ext>
  static void String(TSQLiteRecordSet& Rs, const TLiteFieldReader& R, uint8_t* Buffer, int32_t Row,
                     TSQLite3API& Api, sqlite3_stmt* Stmt) {
    ReadString<Ext>(Rs, R, Buffer, Row, Api, Stmt);
  }

  // A text's or a blob's bytes.
  template <bool Text>
  static const void* Bytes(TSQLite3API& Api, sqlite3_stmt* Stmt, int32_t Column) {
    if constexpr (Text)
      return Api.sqlite3_column_text(Stmt, Column);
    else
      return Api.sqlite3_column_blob(Stmt, Column);
  }

  // A blob or memo refilled in place; NULL, an empty value or a failure: General decides.
  // Created the first time its record meets it (a kept blob is used again).
  template <bool Text>
  [[gnu::always_inline]] static void ReadBlob(TSQLiteRecordSet& Rs, const TLiteFieldReader& R,
                                              uint8_t* Buffer, int32_t Row, TSQLite3API& Api,
                                              sqlite3_stmt* Stmt) {
    if (!LoadPtrAt<void>(Buffer + R.DataOffset, 0)) [[unlikely]]
      NewBlob(Rs, R, Buffer);
    const int32_t col = R.Column;
    const void* p = Bytes<Text>(Api, Stmt, col);
    if (!p) [[unlikely]]
      return General(Rs, R, Buffer, Row, Api, Stmt);
    const size_t n = static_cast<size_t>(Api.sqlite3_column_bytes(Stmt, col));
    // Loaded after the engine calls: one value less to keep across them.
    auto* blob = LoadPtrAt<TBlob>(Buffer + R.DataOffset, 0);
    if (uint8_t* data = RefillBlob(blob, n)) std::memcpy(data, p, n);
    Buffer[R.NullOffset] = 0;
  }

  [[gnu::noinline]] static void NewBlob(TSQLiteRecordSet& Rs, const TLiteFieldReader& R,
                                        uint8_t* Buffer) {
    Rs.CreateComplexField(Buffer, R.Field);
  }

  template <bool Text>
  static void Blob(TSQLiteRecordSet& Rs, const TLiteFieldReader& R, uint8_t* Buffer, int32_t Row,
                   TSQLite3API& Api, sqlite3_stmt* Stmt) {
    ReadBlob<Text>(Rs, R, Buffer, Row, Api, Stmt);
  }

  // A bound text or byte run: as much as the room holds (text with its terminating zero), the
  // whole length, and a note when it did not fit.
  template <bool Text>
  static void Run(TSQLiteRecordSet& Rs, const TLiteFieldReader& R, uint8_t* Buffer, int32_t Row,
                  TSQLite3API& Api, sqlite3_stmt* Stmt) {
    const int32_t col = R.Column;
    const void* p = Bytes<Text>(Api, Stmt, col);
    const size_t n = static_cast<size_t>(Api.sqlite3_column_bytes(Stmt, col));
    if (!p) {
      if (Api.sqlite3_column_type(Stmt, col) == SQLITE_NULL) {
        Buffer[R.NullOffset] = 1;
        return;
      }
      // A value that is there but came as nil: the engine failed to convert it.
      if (n > 0) throw EOutOfMemory("SQLite value");
    }
    uint8_t* dest = Rs.ValueSlot(R, Buffer, Row);
    if (!dest) return;
    const size_t room = static_cast<size_t>(R.Field->ExtDataRoom);
    const size_t fits = Text ? (room > 0 ? room - 1 : 0) : room;
    const size_t copy = n < fits ? n : fits;
    if (copy) std::memcpy(dest, p, copy);
    if (Text && room > 0) dest[copy] = 0;
    Rs.PutBoundLength(R, Row, static_cast<int64_t>(n));
    if (copy < n) Rs.FValueNotes[{Buffer, R.Field->FieldNo}].Cut = true;
  }

  static TLiteReadFn For(const TLiteFieldReader& R) noexcept {
    if (R.Kind == rkSkip) return Skip;
    if (R.Column < 0) return NoColumn;
    if (R.Run) return R.Kind == rkString || R.Kind == rkMemo ? Run<true> : Run<false>;
    switch (R.Kind) {
      case rkInt64:
        return R.Bound ? Number<int64_t, true> : Number<int64_t, false>;
      case rkInt32:
        return R.Bound ? Number<int32_t, true> : Number<int32_t, false>;
      case rkFloat:
        return R.Bound ? Number<double, true> : Number<double, false>;
      case rkString:
        return R.Bound ? General : String<false>;
      case rkExtString:
        return R.Bound ? General : String<true>;
      case rkBlob:
        return Blob<false>;
      case rkMemo:
        return Blob<true>;
      default:
        return General;
    }
  }

  static TLiteInlineRead InlineFor(const TLiteFieldReader& R) noexcept {
    if (R.Kind == rkSkip || R.Column < 0 || R.Run || R.Bound) return irCall;
    switch (R.Kind) {
      case rkInt64:
        return irInt64;
      case rkInt32:
        return irInt32;
      case rkFloat:
        return irFloat;
      case rkString:
        return R.LengthOffset >= 0 ? irString : irCall;
      case rkExtString:
        return R.LengthOffset >= 0 ? irExtString : irCall;
      case rkBlob:
        return irBlob;
      case rkMemo:
        return irMemo;
      default:
        return irCall;
    }
  }

  // A refilled blob that a general reader reads or sets to NULL: its object first.
  template <TLiteReadFn Fn>
  static void WithBlob(TSQLiteRecordSet& Rs, const TLiteFieldReader& R, uint8_t* Buffer,
                       int32_t Row, TSQLite3API& Api, sqlite3_stmt* Stmt) {
    if (!LoadPtrAt<void>(Buffer + R.DataOffset, 0)) NewBlob(Rs, R, Buffer);
    Fn(Rs, R, Buffer, Row, Api, Stmt);
  }

  // Each reader's function and inline read.
  static void Choose(TSQLiteRecordSet& Rs) {
    for (TLiteFieldReader& r : Rs.FReaders) {
      r.Read = For(r);
      r.Inline = InlineFor(r);
      if (IsBlobKind(r.Kind) && !r.Run) {
        if (r.Read == NoColumn)
          r.Read = WithBlob<NoColumn>;
        else if (r.Read == General)
          r.Read = WithBlob<General>;
      }
    }
  }

  // One row: the common kinds in place, with the engine entries and the statement at hand.
  [[gnu::always_inline]] static void ReadFields(TSQLiteRecordSet& Rs, uint8_t* Buffer, int32_t Row,
                                                TSQLite3API& Api, sqlite3_stmt* Stmt) {
    for (const TLiteFieldReader& r : Rs.FReaders) {
      switch (r.Inline) {
        case irInt32:
          ReadNumber<int32_t, false>(Rs, r, Buffer, Row, Api, Stmt);
          break;
        case irInt64:
          ReadNumber<int64_t, false>(Rs, r, Buffer, Row, Api, Stmt);
          break;
        case irFloat:
          ReadNumber<double, false>(Rs, r, Buffer, Row, Api, Stmt);
          break;
        case irString:
          ReadString<false, true>(Rs, r, Buffer, Row, Api, Stmt);
          break;
        case irExtString:
          ReadString<true, true>(Rs, r, Buffer, Row, Api, Stmt);
          break;
        case irBlob:
          ReadBlob<false>(Rs, r, Buffer, Row, Api, Stmt);
          break;
        case irMemo:
          ReadBlob<true>(Rs, r, Buffer, Row, Api, Stmt);
          break;
        case irCall:
          r.Read(Rs, r, Buffer, Row, Api, Stmt);
          break;
        default:
          // InlineFor answers only the values above.
          __builtin_unreachable();
      }
    }
  }
};

// The readers stand for the cursor's fields (rebuilt after a close or a new describe); from
// block to block only the bound buffers handed to the fields can change.
bool TSQLiteRecordSet::ReadersHold(bool Direct) const noexcept {
  const int32_t count = Fields->Count();
  if (FReadersDataSize != Layout.DataSize || FReaders.size() != static_cast<size_t>(count))
    return false;
  for (int32_t i = 0; i < count; ++i) {
    const TLiteFieldReader& r = FReaders[static_cast<size_t>(i)];
    const auto* f = static_cast<const TQVFieldDesc*>(Fields->Items(i));
    if (r.Field != f) return false;
    if (f && (r.Offered != (Direct && f->ExtDataBuf != nullptr) ||
              r.Roomed != (r.Offered && f->ExtDataRoom >= 0)))
      return false;
  }
  return true;
}

void TSQLiteRecordSet::BuildReaders() {
  const bool direct = DirectBuffersInForce();
  if (ReadersHold(direct)) return;
  const int32_t count = Fields->Count();
  FReaders.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto* f = static_cast<TQVFieldDesc*>(Fields->Items(i));
    TLiteFieldReader& r = FReaders[static_cast<size_t>(i)];
    r.Field = f;
    r.Offered = f && direct && f->ExtDataBuf != nullptr;
    r.Roomed = r.Offered && f->ExtDataRoom >= 0;
    r.Bound = r.Run = false;
    if (!f || f->FieldDescKind != fdkData || f->HasParent()) {
      r.Kind = rkSkip;
      continue;
    }
    r.Bound = direct && f->ExtDataBuf != nullptr;
    r.Kind = KindOf(f->TFieldDesc::GetDataType(), r.Bound);
    // With a room, 8-bit text and bytes go straight to the buffer, blobs too (no blob object).
    r.Run = r.Roomed &&
            (r.Kind == rkString || r.Kind == rkMemo || r.Kind == rkBytes || r.Kind == rkBlob);
    if (r.Bound && IsBlobKind(r.Kind) && !r.Run) r.Bound = false;
    r.Column = f->ActualFieldNo;
    r.DataOffset = f->DataOffset;
    r.LengthOffset = f->HasValueLen() ? f->Offset : -1;
    r.NullOffset = Layout.DataSize + f->FieldNo - 1;
    r.Length = f->Length;
  }
  TLiteReaders::Choose(*this);
  FBlobReaders.clear();
  FObjectSlots.clear();
  for (int32_t i = 0; i < count; ++i) {
    const TLiteFieldReader& r = FReaders[static_cast<size_t>(i)];
    const bool refilled = IsBlobKind(r.Kind) && !r.Run;
    if (refilled) FBlobReaders.push_back(i);
    auto* f = r.Field;
    if (f && f->HasSharedObject() && !f->HasParent() && f->FieldDescKind != fdkCalculated)
      FObjectSlots.push_back({f, f->DataOffset, refilled && !f->MapConverter,
                              f->TFieldDesc::GetDataType() == fdtWideMemo,
                              f->MapConverter != nullptr});
  }
  if (FWideBuffer.empty()) FWideBuffer.resize(65536);
  FUseUTF8 = LiteConnection().UseUTF8();
  FReadersDataSize = Layout.DataSize;
  FReadersDirect = direct;
}

// The next rows go into the records of the block just read, with the same readers: a blob
// its reader refills stays in its slot while nobody else holds it, every other object is
// released as the block's release would, and the records are cleared around the kept blobs.
bool TSQLiteRecordSet::RecycleFetchedBlock(PBlockHeader Block) {
  if (FReaders.empty() || FieldsAsLiterals || HasSource() || SmartFetchState != sfNone)
    return false;
  // A blob stays only for a reader that refills it again: the same readers as the last block.
  const bool stand = std::exchange(FRefilling, false);
  const bool keep = !FBlobReaders.empty() && (stand || ReadersHold(DirectBuffersInForce()));
  // The block's fetch follows at once: its readers need no second look.
  FReadersHeld = keep;
  const int32_t recSize = BlockManager->RecordSize;
  const uint16_t count = B::GetItemCount(Block);
  constexpr size_t cMaxKept = 8;
  // Held in locals: the releases below could, as far as the compiler knows, change the list.
  const TObjectSlot* const slots = FObjectSlots.data();
  const size_t slotCount = FObjectSlots.size();
  const auto keepable = [](const TBlob* Blob, bool Wide) {
    return Blob->RefCount() == 1 && !Blob->HasRollback() && Blob->IsUnicode() == Wide;
  };
  // Each record's objects: a blob its reader refills stays (its slot gets back the very
  // handle it held), the rest are released; then the record is cleared around the kept ones.
  const auto clear = [&](uint8_t* Rec) {
    int32_t keptAt[cMaxKept];
    void* kept[cMaxKept];
    size_t keptCount = 0;
    for (size_t k = 0; k < slotCount; ++k) {
      const TObjectSlot& o = slots[k];
      void* object = LoadPtrAt<void>(Rec + o.DataOffset, 0);
      if (!object && !o.Mapped) continue;
      if (keep && o.Refilled && keptCount < cMaxKept &&
          keepable(static_cast<const TBlob*>(object), o.Wide)) {
        keptAt[keptCount] = o.DataOffset;
        kept[keptCount++] = object;
        continue;
      }
      FreeComplexField(Rec, o.Field);
    }
    std::memset(Rec, 0, static_cast<size_t>(recSize));
    for (size_t k = 0; k < keptCount; ++k) StorePtrAt(Rec + keptAt[k], 0, kept[k]);
  };
  // Usually every object is a refilled blob that stays: that record needs no release.
  bool refilledOnly = keep && slotCount <= cMaxKept;
  for (size_t k = 0; k < slotCount && refilledOnly; ++k) refilledOnly = slots[k].Refilled;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t* rec = H::Data(B::ItemAt(Block, i, recSize));
    if (refilledOnly) {
      void* kept[cMaxKept];
      bool stay = true;
      for (size_t k = 0; k < slotCount; ++k) {
        kept[k] = LoadPtrAt<void>(rec + slots[k].DataOffset, 0);
        stay = stay && kept[k] && keepable(static_cast<const TBlob*>(kept[k]), slots[k].Wide);
      }
      if (stay) [[likely]] {
        std::memset(rec, 0, static_cast<size_t>(recSize));
        for (size_t k = 0; k < slotCount; ++k) StorePtrAt(rec + slots[k].DataOffset, 0, kept[k]);
        continue;
      }
    }
    clear(rec);
  }
  return true;
}

void TSQLiteRecordSet::CreateComplexField(uint8_t* RecBuf, TFieldDesc* Field) {
  const uint16_t type = Field->TFieldDesc::GetDataType();
  // Only the row readers take kept blobs: they replace the content of every one they take.
  if (FetchingNow && IsBlobDataType(type)) {
    std::vector<TBlob*>& pool = FBlobPool[type == fdtWideMemo ? 1 : 0];
    if (!pool.empty()) {
      SetObjectToBuf(RecBuf + Field->DataOffset, pool.back());
      pool.pop_back();
      return;
    }
  }
  TQVRecordSet::CreateComplexField(RecBuf, Field);
}

void TSQLiteRecordSet::FreeComplexField(uint8_t* RecBuf, TFieldDesc* Field) {
  const uint16_t type = Field->TFieldDesc::GetDataType();
  if (UniDirectional && IsBlobDataType(type) && !HasSource()) {
    uint8_t* slot = RecBuf + Field->DataOffset;
    auto* blob = static_cast<TBlob*>(GetObjectFromBuf(slot));
    // An empty slot (a blob bound straight to its buffer holds none) has nothing to free.
    if (!blob && !static_cast<TQVFieldDesc*>(Field)->MapConverter) return;
    std::vector<TBlob*>& pool = FBlobPool[type == fdtWideMemo ? 1 : 0];
    // Only a blob nobody else holds, in its fetched state, is kept.
    if (blob && blob->RefCount() == 1 && !blob->HasRollback() &&
        blob->IsUnicode() == (type == fdtWideMemo) && pool.size() < cMaxBlockItems) {
      pool.push_back(blob);
      StorePtrAt(slot, 0, nullptr);
      return;
    }
  }
  TQVRecordSet::FreeComplexField(RecBuf, Field);
}

void TSQLiteRecordSet::ReleaseBlobPool() noexcept {
  for (std::vector<TBlob*>& pool : FBlobPool) {
    for (TBlob* blob : pool) TSharedObject::Release(blob);
    pool.clear();
  }
}

void TSQLiteRecordSet::RaiseOutOfRange(const TLiteFieldReader& R, std::string_view Value) const {
  throw ERangeError(LiteRecordSetConsts::SValueOutOfRange, {std::string(Value), R.Field->Name});
}

void TSQLiteRecordSet::OutOfRange(const TLiteFieldReader& R, uint8_t* Buffer,
                                  std::string_view Value) {
  if (!FNoteValueLimits) RaiseOutOfRange(R, Value);
  SetNullValue(R, Buffer);
  FValueNotes[{Buffer, R.Field->FieldNo}].OutOfRange = true;
}

void TSQLiteRecordSet::NoteWhole(const TLiteFieldReader& R, const uint8_t* Buffer, const void* P,
                                 size_t N, bool Bytes) {
  TValueNote& Note = FValueNotes[{Buffer, R.Field->FieldNo}];
  Note.Bytes = Bytes;
  Note.Whole.assign(static_cast<const char*>(P), N);
}

const TSQLiteRecordSet::TValueNote* TSQLiteRecordSet::FindValueNote(const uint8_t* RecData,
                                                                    const TFieldDesc* Field) const {
  if (FValueNotes.empty() || !Field) return nullptr;
  const auto At = FValueNotes.find({RecData, Field->FieldNo});
  return At == FValueNotes.end() ? nullptr : &At->second;
}

void TSQLiteRecordSet::ReadDate(const TLiteFieldReader& R, void* Dest, TSQLite3API& api,
                                sqlite3_stmt* Stmt) {
  const auto* text = reinterpret_cast<const char*>(api.sqlite3_column_text(Stmt, R.Column));
  const std::string_view s(
      text ? text : "", text ? static_cast<size_t>(api.sqlite3_column_bytes(Stmt, R.Column)) : 0);
  const uint16_t dataType = R.Field->TFieldDesc::GetDataType();
  TDateTime dt = 0;
  uint32_t ns = 0;
  const bool defaultFormats =
      FCommand->DateFormat == "yyyy-mm-dd" && FCommand->TimeFormat == "hh:nn:ss";
  if (defaultFormats &&
      LiteParseFixedDateTime(s, FCommand->DateSeparator, FCommand->TimeSeparator, dt, ns)) {
    if (dataType == fdtDate || dataType == fdtODBCDate) {
      dt = std::trunc(dt);
    } else if (dataType == fdtTime || dataType == fdtODBCTime) {
      dt = std::fabs(dt - std::trunc(dt));
    }
  } else {
    bool failed = false;
    dt = TextToDateTime(dataType, s, FCommand->DateSeparator, FCommand->TimeSeparator,
                        FCommand->DateFormat, FCommand->TimeFormat,
                        LiteConnection().UnixJulianDateTime, ns, failed);
    if (failed) throw EConvertError(SInvalidDateTime, {std::string(s)});
  }
  switch (dataType) {
    case fdtDate:
      Put(Dest, dt);
      break;
    case fdtTime:
    case fdtDateTime: {
      if (ns != 0) {
        const double ms = static_cast<double>(ns / 1000000u) / MSecsPerDay;
        dt = dt >= 0 ? dt + ms : dt - ms;
      }
      Put(Dest, dt);
      break;
    }
    case fdtSQLTimeStamp: {
      TSQLTimeStamp ts = DateTimeToSQLTimeStamp(dt);
      ts.Fractions = ns;
      std::memcpy(Dest, &ts, sizeof ts);
      break;
    }
    case fdtODBCDate: {
      uint16_t v[3];
      DecodeDate(dt, v[0], v[1], v[2]);
      std::memcpy(Dest, v, sizeof v);
      break;
    }
    default: {  // fdtODBCTime
      uint16_t v[3], msec;
      DecodeTime(dt, v[0], v[1], v[2], msec);
      std::memcpy(Dest, v, sizeof v);
      break;
    }
  }
}

void TSQLiteRecordSet::ReadValue(const TLiteFieldReader& R, uint8_t* Buffer, int32_t Row,
                                 TSQLite3API& api, sqlite3_stmt* Stmt, int32_t StorageClass) {
  const int32_t col = R.Column;
  uint8_t* ext = R.Bound ? static_cast<uint8_t*>(GetExtDataAddress(R.Field, Row)) : nullptr;
  if (R.Bound && !ext) {
    // No bound row for it (the block outgrew the buffers): nothing may be written.
    Buffer[R.NullOffset] = 1;
    return;
  }
  const bool bound = ext != nullptr;
  uint8_t* dest = bound ? ext : Buffer + R.DataOffset;
  auto boundLength = [&](int64_t Bytes) {
    if (bound) StoreExtLength(R.Field, Row, Bytes);
  };
  auto readInt = [&](int64_t Min, int64_t Max) {
    const int64_t v = api.sqlite3_column_int64(Stmt, col);
    if (v < Min || v > Max) RaiseOutOfRange(R, std::to_string(v));
    return v;
  };
  switch (R.Kind) {
    case rkString:
    case rkExtString: {
      const auto* p = reinterpret_cast<const char*>(api.sqlite3_column_text(Stmt, col));
      const size_t n = static_cast<size_t>(api.sqlite3_column_bytes(Stmt, col));
      const size_t keep =
          LiteConnection().UseUTF8() ? LiteUtf8Cut(p, n, R.Length) : (n < R.Length ? n : R.Length);
      if (R.Kind == rkExtString) {
        char* s = StringHeap->AllocStr(keep ? p : "", static_cast<int32_t>(keep));
        Put(dest, s);
      } else {
        if (keep) std::memcpy(dest, p, keep);
        dest[keep] = 0;
      }
      if (!bound) PutLength(Buffer, R, static_cast<uint16_t>(keep));
      boundLength(static_cast<int64_t>(keep));
      if (keep < n && !bound) NoteCut(R, Buffer, p, n, false);
      break;
    }
    case rkWideString:
    case rkExtWideString: {
      const auto* p = reinterpret_cast<const char*>(api.sqlite3_column_text(Stmt, col));
      const size_t n = static_cast<size_t>(api.sqlite3_column_bytes(Stmt, col));
      size_t units;
      if (R.Kind == rkExtWideString) {
        units = LiteUtf8ToUtf16(p, n, FWideBuffer.data(), R.Length);
        char16_t* s =
            StringHeap->AllocWideStr(units ? FWideBuffer.data() : u"", static_cast<int32_t>(units));
        Put(dest, s);
      } else {
        // Decoded straight into the slot; the slot holds Length units and a zero unit.
        char16_t* w = reinterpret_cast<char16_t*>(dest);
        units = LiteUtf8ToUtf16(p, n, w, R.Length);
        Put(dest + units * 2, char16_t(0));
      }
      if (!bound) PutLength(Buffer, R, static_cast<uint16_t>(units));
      boundLength(static_cast<int64_t>(units * 2));
      if (units == R.Length && !bound && FNoteValueLimits && LiteUtf16Length(p, n) > units)
        NoteWhole(R, Buffer, p, n, false);
      break;
    }
    case rkInt8:
      Put(dest, static_cast<int16_t>(readInt(INT8_MIN, INT8_MAX)));
      boundLength(2);
      break;
    case rkUInt8:
      Put(dest, static_cast<uint16_t>(readInt(0, UINT8_MAX)));
      boundLength(2);
      break;
    case rkInt16:
      Put(dest, static_cast<int16_t>(readInt(INT16_MIN, INT16_MAX)));
      boundLength(2);
      break;
    case rkUInt16:
      Put(dest, static_cast<uint16_t>(readInt(0, UINT16_MAX)));
      boundLength(2);
      break;
    case rkInt32:
      Put(dest, static_cast<int32_t>(readInt(INT32_MIN, INT32_MAX)));
      boundLength(4);
      break;
    case rkUInt32:
      Put(dest, static_cast<uint32_t>(readInt(0, UINT32_MAX)));
      boundLength(4);
      break;
    case rkInt64:
      Put(dest, static_cast<int64_t>(api.sqlite3_column_int64(Stmt, col)));
      boundLength(8);
      break;
    case rkSingle:
      Put(dest, static_cast<float>(api.sqlite3_column_double(Stmt, col)));
      boundLength(4);
      break;
    case rkFloat:
      Put(dest, api.sqlite3_column_double(Stmt, col));
      boundLength(8);
      break;
    case rkExtended: {
      const long double v = StorageClass == SQLITE_INTEGER
                                ? static_cast<long double>(api.sqlite3_column_int64(Stmt, col))
                                : static_cast<long double>(api.sqlite3_column_double(Stmt, col));
      std::memcpy(dest, &v, 10);
      boundLength(10);
      break;
    }
    case rkBCD: {
      int64_t v;
      if (StorageClass == SQLITE_INTEGER) {
        const int64_t i = api.sqlite3_column_int64(Stmt, col);
        if (i > INT64_MAX / 10000 || i < INT64_MIN / 10000) RaiseOutOfRange(R, std::to_string(i));
        v = i * 10000;
      } else {
        const double d = api.sqlite3_column_double(Stmt, col);
        const double scaled = std::round(d * 10000.0);
        if (!(scaled > -9.2e18 && scaled < 9.2e18)) RaiseOutOfRange(R, LiteDoubleLiteral(d));
        v = static_cast<int64_t>(scaled);
      }
      Put(dest, v);
      boundLength(8);
      break;
    }
    case rkFMTBCD: {
      TBcd bcd;
      if (StorageClass == SQLITE_INTEGER) {
        bcd = IntegerToBcd(api.sqlite3_column_int64(Stmt, col));
      } else if (StorageClass == SQLITE_TEXT || StorageClass == SQLITE_BLOB) {
        const auto* p = reinterpret_cast<const char*>(api.sqlite3_column_text(Stmt, col));
        const size_t n = static_cast<size_t>(api.sqlite3_column_bytes(Stmt, col));
        bcd = StrToBcd(std::string_view(p ? p : "", p ? n : 0), PointSettings());
      } else {
        const double d = api.sqlite3_column_double(Stmt, col);
        if (!std::isfinite(d)) RaiseOutOfRange(R, LiteDoubleLiteral(d));
        // The shortest digits that read back as the double, in fixed notation (1e308 fits).
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        if (r.ec != std::errc()) RaiseOutOfRange(R, LiteDoubleLiteral(d));
        bcd = StrToBcd(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), PointSettings());
      }
      std::memcpy(dest, &bcd, sizeof bcd);
      boundLength(sizeof bcd);
      break;
    }
    case rkDate:
    case rkTime:
    case rkDateTime:
    case rkSQLTimeStamp:
    case rkODBCDate:
    case rkODBCTime:
      ReadDate(R, dest, api, Stmt);
      boundLength(GetBufferSize(R.Field->TFieldDesc::GetDataType(), 0));
      break;
    case rkTimeStampOffset: {
      const auto* p = reinterpret_cast<const char*>(api.sqlite3_column_text(Stmt, col));
      const size_t n = static_cast<size_t>(api.sqlite3_column_bytes(Stmt, col));
      TSQLTimeStampOffset ts;
      ParseTimeStampOffsetText(ts, std::string_view(p ? p : "", p ? n : 0), FCommand->DateSeparator,
                               FCommand->TimeSeparator, FCommand->DateFormat, FCommand->TimeFormat);
      std::memcpy(dest, &ts, sizeof ts);
      boundLength(sizeof ts);
      break;
    }
    case rkBoolean:
      Put(dest, static_cast<uint16_t>(api.sqlite3_column_int64(Stmt, col) != 0 ? 1 : 0));
      boundLength(2);
      break;
    case rkBytes:
    case rkExtVarBytes: {
      const auto* p = static_cast<const uint8_t*>(api.sqlite3_column_blob(Stmt, col));
      const size_t n = static_cast<size_t>(api.sqlite3_column_bytes(Stmt, col));
      if (R.Kind == rkExtVarBytes) {
        // The length word counts 16 bits.
        const size_t keep = n < 65535 ? n : 65535;
        void* block = StringHeap->NewBuf(static_cast<int32_t>(keep));
        if (keep) std::memcpy(block, p, keep);
        Put(dest, block);
        PutLength(Buffer, R, static_cast<uint16_t>(keep));
        if (keep < n) NoteCut(R, Buffer, p, n, true);
      } else {
        const size_t keep = n < R.Length ? n : R.Length;
        if (keep) std::memcpy(dest, p, keep);
        if (!bound) PutLength(Buffer, R, static_cast<uint16_t>(keep));
        boundLength(static_cast<int64_t>(keep));
        if (keep < n && !bound) NoteCut(R, Buffer, p, n, true);
      }
      break;
    }
    case rkBlob:
    case rkMemo: {
      const void* p = R.Kind == rkBlob
                          ? api.sqlite3_column_blob(Stmt, col)
                          : static_cast<const void*>(api.sqlite3_column_text(Stmt, col));
      const size_t n = static_cast<size_t>(api.sqlite3_column_bytes(Stmt, col));
      auto* blob = static_cast<TBlob*>(GetObjectFromBuf(Buffer + R.DataOffset));
      if (uint8_t* data = RefillBlob(blob, n)) std::memcpy(data, p, n);
      break;
    }
    case rkWideMemo: {
      const auto* p = reinterpret_cast<const char*>(api.sqlite3_column_text(Stmt, col));
      const size_t n = static_cast<size_t>(api.sqlite3_column_bytes(Stmt, col));
      auto* blob = static_cast<TBlob*>(GetObjectFromBuf(Buffer + R.DataOffset));
      const size_t units = LiteUtf16Length(p, n);
      if (uint8_t* data = RefillBlob(blob, units * 2))
        LiteUtf8ToUtf16(p, n, reinterpret_cast<char16_t*>(data), units);
      break;
    }
    case rkGuid: {
      char text[40];
      size_t len = 0;
      const char* src = text;
      if (StorageClass == SQLITE_TEXT) {
        src = reinterpret_cast<const char*>(api.sqlite3_column_text(Stmt, col));
        len = static_cast<size_t>(api.sqlite3_column_bytes(Stmt, col));
      } else if (StorageClass == SQLITE_BLOB &&
                 api.sqlite3_column_bytes(Stmt, col) >= static_cast<int>(sizeof(TGUID))) {
        TGUID g;
        std::memcpy(&g, api.sqlite3_column_blob(Stmt, col), sizeof g);
        const std::string s = GuidToStr(g, true);
        len = s.size();
        std::memcpy(text, s.data(), len);
      }
      // Anything else (a short blob, a number) reads as an empty text.
      const size_t keep = len < R.Length ? len : R.Length;
      if (keep) std::memcpy(dest, src, keep);
      dest[keep] = 0;
      if (!bound) PutLength(Buffer, R, static_cast<uint16_t>(keep));
      boundLength(static_cast<int64_t>(keep));
      break;
    }
    case rkUnknown:
    case rkSkip:
      RaiseUnknownDataType(*R.Field);
  }
}

// Where a value goes: its record slot, or its row of the bound buffer (nil, and NULL in the
// record, when the block outgrew the buffers). The record's null byte says it is there.
uint8_t* TSQLiteRecordSet::ValueSlot(const TLiteFieldReader& R, uint8_t* Buffer, int32_t Row) {
  if (!R.Bound) {
    Buffer[R.NullOffset] = 0;
    return Buffer + R.DataOffset;
  }
  if (Row >= FetchRows) {
    Buffer[R.NullOffset] = 1;
    return nullptr;
  }
  Buffer[R.NullOffset] = 0;
  return static_cast<uint8_t*>(R.Field->ExtDataBuf) +
         static_cast<size_t>(Row) * static_cast<size_t>(R.Field->ExtDataSize);
}

void TSQLiteRecordSet::PutBoundLength(const TLiteFieldReader& R, int32_t Row, int64_t Length) {
  if (auto* at = reinterpret_cast<uint8_t*>(R.Field->ExtLenBuf))
    Put(at + static_cast<size_t>(Row) * static_cast<size_t>(R.Field->ExtLenSize), Length);
}

void TSQLiteRecordSet::ReadRowValues(uint8_t* Buffer, int32_t Row) {
  ReadRow(Buffer, Row, API(), FCommand->GetStatement());
}

[[gnu::always_inline]] inline void TSQLiteRecordSet::ReadRow(uint8_t* Buffer, int32_t Row,
                                                             TSQLite3API& Api, sqlite3_stmt* Stmt) {
  // The record arrives cleared; each blob reader creates its blob when it comes to it.
  TLiteReaders::ReadFields(*this, Buffer, Row, Api, Stmt);
}

void TSQLiteRecordSet::SetNullValue(const TLiteFieldReader& R, uint8_t* Buffer) {
  Buffer[R.NullOffset] = 1;
  if (IsBlobKind(R.Kind))
    if (auto* blob = static_cast<TBlob*>(GetObjectFromBuf(Buffer + R.DataOffset)))
      RefillBlob(blob, 0, true);
}

void TSQLiteRecordSet::ReadRowAsLiterals(uint8_t* Buffer) {
  if (HasComplexFields || HasBlobFields) CreateComplexFields(Buffer, true);
  TSQLite3API& api = API();
  sqlite3_stmt* stmt = FCommand->GetStatement();
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string literal;
  for (const TLiteFieldReader& r : FReaders) {
    if (r.Kind == rkSkip) continue;
    Buffer[r.NullOffset] = 0;
    const int32_t storage = r.Column >= 0 ? api.sqlite3_column_type(stmt, r.Column) : SQLITE_NULL;
    literal.clear();
    switch (storage) {
      case SQLITE_INTEGER:
        literal = std::to_string(api.sqlite3_column_int64(stmt, r.Column));
        break;
      case SQLITE_FLOAT:
        literal = LiteDoubleLiteral(api.sqlite3_column_double(stmt, r.Column));
        break;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(api.sqlite3_column_text(stmt, r.Column));
        const size_t n = static_cast<size_t>(api.sqlite3_column_bytes(stmt, r.Column));
        literal.push_back('\'');
        for (size_t i = 0; i < n; ++i) {
          if (p[i] == '\'') literal.push_back('\'');
          literal.push_back(p[i]);
        }
        literal.push_back('\'');
        break;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const uint8_t*>(api.sqlite3_column_blob(stmt, r.Column));
        const size_t n = static_cast<size_t>(api.sqlite3_column_bytes(stmt, r.Column));
        literal = "X'";
        for (size_t i = 0; i < n; ++i) {
          literal.push_back(cHex[p[i] >> 4]);
          literal.push_back(cHex[p[i] & 15]);
        }
        literal.push_back('\'');
        break;
      }
      default:
        literal = "NULL";
        break;
    }
    auto* blob = static_cast<TBlob*>(GetObjectFromBuf(Buffer + r.DataOffset));
    const size_t units = LiteUtf16Length(literal.data(), literal.size());
    std::vector<char16_t> wide(units);
    LiteUtf8ToUtf16(literal.data(), literal.size(), wide.data(), units);
    if (uint8_t* data = RefillBlob(blob, units * 2)) std::memcpy(data, wide.data(), units * 2);
  }
}

// ---------------------------------------------------------------------------------------------
// The block loop

void TSQLiteRecordSet::InternalFetchBlock(PBlockHeader Block, bool, int32_t& ARowsFetched) {
  ARowsFetched = 0;
  // A failure after some rows of the last block was held back so those rows could stay.
  const bool held = std::exchange(FReadersHeld, false);
  if (FPendingError) {
    // A failed step halted the statement, and stepping it again would run it anew from its
    // first row: the cursor ends with this error.
    if (std::exchange(FStepFailed, false)) FCommand->SetCursorState(csFetched);
    std::rethrow_exception(std::exchange(FPendingError, nullptr));
  }
  if (!held) BuildReaders();
  ARowsFetched = ReadBlockRows(Block);
}

// The caller vouches for the direct buffers; what else the readers stand on is checked here.
bool TSQLiteRecordSet::RefillFetchedBlock(PBlockHeader Block, int32_t& ARowsFetched) {
  if (FReaders.empty() || FReadersHeld || FPendingError || FieldsAsLiterals ||
      FReadersDataSize != Layout.DataSize ||
      FReaders.size() != static_cast<size_t>(Fields->Count()) ||
      FReadersDirect != DirectBuffersInForce())
    return false;
  FRefilling = true;
  RecycleFetchedBlock(Block);
  FRefilling = FReadersHeld = false;
  ARowsFetched = ReadBlockRows(Block);
  return true;
}

int32_t TSQLiteRecordSet::ReadBlockRows(PBlockHeader Block) {
  TSQLiteConnection& conn = LiteConnection();
  TSQLite3API& api = conn.GetAPI();
  sqlite3_stmt* stmt = FCommand->GetStatement();
  const int32_t recSize = BlockManager->RecordSize;
  const int32_t count = B::GetItemCount(Block);
  if (!FValueNotes.empty()) {
    // The block's records are about to hold new rows.
    const uint8_t* from = H::Data(B::ItemAt(Block, 0, recSize));
    const uint8_t* to = H::Data(B::ItemAt(Block, static_cast<size_t>(count), recSize));
    FValueNotes.erase(FValueNotes.lower_bound({from, INT32_MIN}),
                      FValueNotes.lower_bound({to, INT32_MIN}));
  }
  int32_t rows = 0;
  for (;;) {
    uint8_t* rec = H::Data(B::ItemAt(Block, static_cast<size_t>(rows), recSize));
    try {
      if (FieldsAsLiterals)
        ReadRowAsLiterals(rec);
      else
        ReadRow(rec, rows, api, stmt);
      ++rows;
      const int32_t rc = api.sqlite3_step(stmt);
      if (rc == SQLITE_DONE) {
        FCommand->SetCursorState(csFetched);
        break;
      }
      if (rc != SQLITE_ROW) {
        FStepFailed = true;
        conn.Check(rc);
      }
    } catch (...) {
      if (rows < count && (HasComplexFields || HasBlobFields)) {
        uint8_t* bad = H::Data(B::ItemAt(Block, static_cast<size_t>(rows), recSize));
        FreeComplexFields(bad, true);
        std::memset(bad, 0, static_cast<size_t>(recSize));
      }
      if (rows == 0) throw;
      FPendingError = std::current_exception();
      break;
    }
    if (rows == count) break;
  }
  return rows;
}

}  // namespace tvx
