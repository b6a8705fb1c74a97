// TData: comparison of typed values (given value against stored value) and the text and
// byte comparison routines it uses.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/FMTBcd.h"
#include "core/QVFunctionsEncoding.h"
#include "core/QVFunctionsGuid.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataStore.h"
#include "memdata/MemUtils.h"

namespace tvx {

namespace {

// 1.15e-8 days times 86400 seconds is about 0.00099 seconds. The tests against it are inclusive,
// so a gap of exactly this size still counts as equal.
constexpr double cDateTolerance = 1.15e-8;  // days, about 1 ms

// Compares with < and > instead of subtracting, so unsigned and wide operands cannot wrap into a
// wrong sign. For floating types a NaN on either side satisfies neither test and the answer is 0.
template <typename T>
int32_t Sign3(T A, T B) noexcept {
  return A < B ? -1 : (A > B ? 1 : 0);
}
int32_t Norm(int64_t R) noexcept { return R < 0 ? -1 : (R > 0 ? 1 : 0); }

// Drops trailing blanks and zero bytes in any mix and keeps leading ones. The result is a view
// into S, so it must not outlive the text behind S.
std::string_view Trimmed(std::string_view S) {
  size_t n = S.size();
  while (n > 0 && (S[n - 1] == ' ' || S[n - 1] == '\0')) --n;
  return S.substr(0, n);
}

std::u16string_view TrimmedW(std::u16string_view S) {
  size_t n = S.size();
  while (n > 0 && (S[n - 1] == u' ' || S[n - 1] == u'\0')) --n;
  return S.substr(0, n);
}

// The zero-terminated text at P (nil: empty).
std::string_view ZText(const char* P) { return P ? std::string_view(P) : std::string_view(); }

// Units counts UTF-16 units, so twice as many bytes are read from P. Negative counts give an empty
// text. A nil P with a positive count would give that many zero units, which is why the callers
// pass 0 for a nil pointer.
std::u16string WideAt(const void* P, int32_t Units) {
  std::u16string W(static_cast<size_t>(std::max(Units, 0)), u'\0');
  if (P && Units > 0) std::memcpy(W.data(), P, static_cast<size_t>(Units) * 2);
  return W;
}

// Reads up to the first zero unit with no upper bound, so P must be terminated. The index i counts
// bytes and therefore moves by 2 for each unit.
std::u16string WideZAt(const void* P) {
  std::u16string W;
  if (!P) return W;
  const auto* B = static_cast<const uint8_t*>(P);
  for (size_t i = 0;; i += 2) {
    const auto c = LoadAt<char16_t>(B, i);
    if (c == 0) break;
    W.push_back(c);
  }
  return W;
}

// For these types the text comparisons read the given value up to its terminating zero, ignoring
// its length, and add coCaseInsensitive. That lets a GUID typed with lower-case hex digits match
// one stored in upper case.
bool IsStarredType(uint16_t FieldType) noexcept {
  return FieldType == fdtBCD || FieldType == fdtFMTBCD || FieldType == fdtGuid ||
         FieldType == fdtODBCNumeric || FieldType == fdtODBCDecimal || FieldType == fdtODBCGuid;
}

}  // namespace

// ---- routines ----

int32_t CompareStrs(std::string_view S1, std::string_view S2, TCompareOptions Options) {
  // The ordinal flag is tested first and so wins over coCaseInsensitive. Bytes are compared as
  // unsigned, then the shorter text sorts first: "ab" against "abc" ties on two bytes and the
  // sizes 2 and 3 give -1.
  if (Options & coOrdinalCompare) {
    const size_t n = std::min(S1.size(), S2.size());
    const int r = n ? std::memcmp(S1.data(), S2.data(), n) : 0;
    if (r != 0) return r < 0 ? -1 : 1;
    return Sign3(S1.size(), S2.size());
  }
  if (Options & coCaseInsensitive) return Norm(AnsiCompareText(S1, S2));
  return Norm(AnsiCompareStr(S1, S2));
}

// Takes zero-terminated texts, with nil read as empty. Anything behind an embedded zero does not
// take part, unlike in CompareStrs, which goes by the sizes of its views.
int32_t CompareStrPtrs(const char* S1, const char* S2, TCompareOptions Options) {
  if (Options & coOrdinalCompare) {
    const int r = std::strcmp(S1 ? S1 : "", S2 ? S2 : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return CompareStrs(ZText(S1), ZText(S2), Options);
}

// V is the searched text and D the stored one. coPartialCompare looks for V anywhere in D,
// coPartialKey only at its start, and the former wins if both are set. The substring search
// answers 0 or 1 only, so its result cannot be used for sorting.
int32_t CompareStrsEx(std::string_view V, std::string_view D, TCompareOptions Options) {
  if (Options & coPartialCompare) {
    // An empty search text matches nothing here. Without this line find would report it at
    // position 0 of every D.
    if (V.empty()) return 1;
    if (Options & coCaseInsensitive) {
      const std::string UV = AnsiUpperCase(V);
      const std::string UD = AnsiUpperCase(D);
      return UD.find(UV) != std::string::npos ? 0 : 1;
    }
    return D.find(V) != std::string_view::npos ? 0 : 1;
  }
  if (Options & coPartialKey) {
    // With V "ab" and D "abc", n is 2 and "ab" is compared with "ab", giving 0. A D shorter than
    // the key cannot match and answers 1. An empty V is compared with the whole of D, so it equals
    // only an empty D. Lengths are in bytes.
    const size_t n = V.empty() ? D.size() : V.size();
    if (D.size() < n) return 1;
    return CompareStrs(V, D.substr(0, n), Options);
  }
  return CompareStrs(V, D, Options);
}

int32_t CompareWideStrs(std::u16string_view S1, std::u16string_view S2, TCompareOptions Options) {
  if (Options & coOrdinalCompare) {
    const size_t n = std::min(S1.size(), S2.size());
    // Orders by the numeric value of the UTF-16 units, independent of any locale. The unit loop is
    // needed because memcmp on a little-endian machine would look at the low byte of each unit
    // first.
    for (size_t i = 0; i < n; ++i)
      if (S1[i] != S2[i]) return S1[i] < S2[i] ? -1 : 1;
    return Sign3(S1.size(), S2.size());
  }
  if (Options & coCaseInsensitive) return Norm(WideCompareText(S1, S2));
  return Norm(WideCompareStr(S1, S2));
}

int32_t CompareWideStrPtrs(const char16_t* S1, const char16_t* S2, TCompareOptions Options) {
  return CompareWideStrs(WideZAt(S1), WideZAt(S2), Options);
}

// Cuts S to the length of K before comparing, so "ab" equals "abc" here. An empty K equals any S,
// because S is then cut to nothing.
int32_t CompareWidePrefix(std::u16string_view K, std::u16string_view S, TCompareOptions Options) {
  return CompareWideStrs(K, S.substr(0, std::min(K.size(), S.size())), Options);
}

// The UTF-16 counterpart of CompareStrsEx, with the same precedence of the flags. Its key branch
// goes through CompareWidePrefix, which limits D to the length of V.
int32_t CompareWideStrsEx(std::u16string_view V, std::u16string_view D, TCompareOptions Options) {
  if (Options & coPartialCompare) {
    if (V.empty()) return 1;
    if (Options & coCaseInsensitive)
      return WideUpperCase(D).find(WideUpperCase(V)) != std::u16string::npos ? 0 : 1;
    return D.find(V) != std::u16string_view::npos ? 0 : 1;
  }
  if (Options & coPartialKey) {
    const size_t n = V.empty() ? D.size() : V.size();
    if (D.size() < n) return 1;
    return CompareWidePrefix(V, D.substr(0, n), Options);
  }
  return CompareWideStrs(V, D, Options);
}

// A count of zero or less is equal without touching A or B, so nil pointers are allowed in that
// case. The test also keeps a negative count from turning into a huge size_t.
int32_t CompareBytes(const void* A, const void* B, int32_t Count) noexcept {
  if (Count <= 0) return 0;
  const int r = std::memcmp(A, B, static_cast<size_t>(Count));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t CompareUInt32(uint32_t A, uint32_t B) noexcept { return Sign3(A, B); }

// Copies exactly 34 bytes without any check: both buffers must have that much room and must not
// overlap.
void CopyBcd(void* Dest, const void* ASource) noexcept { std::memcpy(Dest, ASource, 34); }

// Without flags the common length decides first and then the longer value is greater: {1,2}
// against {1,2,0} gives -1. Lengths must not be negative when neither partial flag is set, since
// they also break ties.
int32_t CompareBinary(const void* V, int32_t VLen, const void* D, int32_t DLen,
                      TCompareOptions Options) {
  const auto* PV = static_cast<const uint8_t*>(V);
  const auto* PD = static_cast<const uint8_t*>(D);
  if (Options & coPartialCompare) {
    // An empty search value is found in any stored value here, whereas the text routines answer 1
    // for it under the same flag.
    if (VLen <= 0) return 0;
    if (VLen > DLen) return 1;
    for (int32_t i = 0; i + VLen <= DLen; ++i)
      if (std::memcmp(PD + i, PV, static_cast<size_t>(VLen)) == 0) return 0;
    return 1;
  }
  // Only the first VLen bytes of the stored value count: {1,2} against {1,2,9} gives 0. A stored
  // value shorter than the key answers 1 without comparing its bytes.
  if (Options & coPartialKey) {
    if (VLen > DLen) return 1;
    return CompareBytes(PV, PD, VLen);
  }
  const int32_t r = CompareBytes(PV, PD, std::min(VLen, DLen));
  return r != 0 ? r : Sign3(VLen, DLen);
}

// ---- stored values as text ----

std::string TData::StoredAsText(const void* DataBuf, int32_t DataLen, uint16_t FieldType,
                                bool HasParent, bool Trim, bool& Starred) {
  // Turns a stored value of any supported type into narrow text, so that a textual search value
  // can be compared with it. Trim affects only the string types. Starred is set before the switch,
  // so the caller gets it on each path that returns.
  const auto* Buf = static_cast<const uint8_t*>(DataBuf);
  Starred = IsStarredType(FieldType);
  const TFormatSettings& Settings = DefaultFormatSettings();
  switch (FieldType) {
    case fdtString:
    case fdtExtString: {
      // The Ext form keeps a pointer to the characters in the record, the plain form the
      // characters themselves. Reading one as the other would treat text bytes as an address.
      const char* P = FieldType == fdtExtString ? LoadPtrAt<const char>(Buf, 0)
                                                : reinterpret_cast<const char*>(Buf);
      if (!P) return {};
      std::string_view S(P, static_cast<size_t>(std::max(DataLen, 0)));
      return std::string(Trim ? Trimmed(S) : S);
    }
    case fdtWideString:
    case fdtExtWideString: {
      const void* P = FieldType == fdtExtWideString ? LoadPtrAt<const void>(Buf, 0) : Buf;
      // DataLen is a count of UTF-16 units at this point, because WideAt doubles it to get bytes.
      // Trimming is done before the conversion to UTF-8.
      const std::u16string W = WideAt(P, P ? DataLen : 0);
      return EncodeUtf8(Trim ? TrimmedW(W) : std::u16string_view(W));
    }
    case fdtInt8:
      return IntToStr(LoadAt<int8_t>(Buf));
    case fdtInt16:
      return IntToStr(LoadAt<int16_t>(Buf));
    case fdtInt32:
      return IntToStr(LoadAt<int32_t>(Buf));
    case fdtInt64:
      return IntToStr(LoadAt<int64_t>(Buf));
    case fdtUInt8:
      return UIntToStr(LoadAt<uint8_t>(Buf));
    case fdtUInt16:
      return UIntToStr(LoadAt<uint16_t>(Buf));
    case fdtUInt32:
      return UIntToStr(LoadAt<uint32_t>(Buf));
    case fdtUInt64:
      return UIntToStr(LoadAt<uint64_t>(Buf));
    case fdtSingle:
      // The float is widened first, so the text is made from the double: a stored 0.1f becomes
      // about 0.10000000149 before it is formatted.
      return Variant(static_cast<double>(LoadAt<float>(Buf))).AsString();
    case fdtFloat:
    case fdtCurrency:
      return Variant(LoadAt<double>(Buf)).AsString();
    case fdtBCD:
      return Variant(TCurrency::FromScaled(LoadAt<int64_t>(Buf))).AsString();
    case fdtFMTBCD: {
      TBcd Bcd;
      // Copying the bytes into a local keeps the read valid whatever the alignment of the value
      // within the record buffer.
      std::memcpy(&Bcd, Buf, sizeof Bcd);
      return BcdToStr(Bcd);
    }
    case fdtDate:
    case fdtTime:
    case fdtDateTime: {
      double d = 0;
      // The date is always fetched as a full date-time. The format then picks the part to show:
      // the date for fdtDate, the time for fdtTime and both for fdtDateTime, so a search text has
      // to follow the process's format settings.
      GetDateFromBuf(Buf, &d, HasParent, dfDateTime);
      const char* Fmt = FieldType == fdtDate ? "ddddd" : FieldType == fdtTime ? "tt" : "c";
      return FormatDateTime(Fmt, d, Settings);
    }
    case fdtSQLTimeStamp: {
      TSQLTimeStamp TS;
      std::memcpy(&TS, Buf, sizeof TS);
      std::string Fmt = Settings.ShortDateFormat + " " + Settings.LongTimeFormat;
      // The fraction is added only if there is one. A stamp on a whole second thus gives text
      // without a decimal part and can equal a search text written that way.
      if (TS.Fractions != 0) Fmt += std::string(1, Settings.DecimalSeparator) + "zzz";
      return SQLTimeStampToStr(Fmt, TS, Settings);
    }
    case fdtVariant: {
      auto* Obj = static_cast<TVariantObject*>(GetObjectFromBuf(Buf));
      return Obj ? Obj->Value.AsString() : std::string();
    }
    case fdtGuid:
      return std::string(ZText(reinterpret_cast<const char*>(Buf)));
    case fdtODBCNumeric:
    case fdtODBCDecimal: {
      std::string S;
      DBNumericToStr(S, LoadAt<TSQLNumericStruct>(Buf));
      return S;
    }
    case fdtODBCGuid:
      return GuidToStr(LoadAt<TGUID>(Buf), true);
    default:
      if (IsBlobDataType(FieldType)) {
        auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(Buf));
        return Blob ? Blob->GetAsAnsiString() : std::string();
      }
      // A type that has neither a case above nor blob storage cannot be searched by text, and the
      // comparison ends in this exception instead of a result.
      throw EConvertError(SCannotConvertType);
  }
}

// Compares a narrow text value with a stored value of any type that StoredAsText can render. The
// stored side is converted, not the given one, so a number is compared by its digits as text.
int32_t TData::CompareTextValue(const void* ValueAddr, int32_t ValueLen, uint16_t ValueType,
                                const void* DataBuf, int32_t DataLen, uint16_t FieldType,
                                bool HasParent, bool IsFixed, TCompareOptions Options) {
  const char* V = ValueType == fdtExtString ? LoadPtrAt<const char>(ValueAddr, 0)
                                            : static_cast<const char*>(ValueAddr);
  const bool Trim = IsFixed ? TrimFixedChar : TrimVarChar;
  // Shortcut for two narrow texts when nothing has to be trimmed or cut: no copy of the stored
  // text is made. Both sides are read up to their terminating zeros, and ValueLen and DataLen are
  // not used.
  if ((FieldType == fdtString || FieldType == fdtExtString) &&
      !(Options & (coPartialKey | coPartialCompare)) && !Trim) {
    const char* D = FieldType == fdtExtString ? LoadPtrAt<const char>(DataBuf, 0)
                                              : static_cast<const char*>(DataBuf);
    return CompareStrPtrs(V ? V : "", D ? D : "", Options);
  }
  bool Starred = false;
  const std::string D = StoredAsText(DataBuf, DataLen, FieldType, HasParent, Trim, Starred);
  std::string_view VS;
  if (Starred) {
    VS = ZText(V);
    // Options is a by-value parameter, so the added flag lasts for this comparison only.
    Options |= coCaseInsensitive;
  } else if (Trim) {
    // Both sides must be trimmed alike, or a padded "ab  " would differ from a stored "ab". The
    // length is taken literally here: a ValueLen of 0 gives an empty text.
    VS = Trimmed(std::string_view(V ? V : "", V ? static_cast<size_t>(std::max(ValueLen, 0)) : 0));
  } else if (ValueLen < 1) {
    // A length below 1 means that the caller gave none, so the text runs to its terminating zero.
    VS = ZText(V);
  } else {
    VS = std::string_view(V ? V : "", V ? static_cast<size_t>(ValueLen) : 0);
  }
  return CompareStrsEx(VS, D, Options);
}

// The UTF-16 counterpart of CompareTextValue. ValueLen counts units, and there is no pointer
// shortcut: both sides are always copied into strings.
int32_t TData::CompareWideTextValue(const void* ValueAddr, int32_t ValueLen, uint16_t ValueType,
                                    const void* DataBuf, int32_t DataLen, uint16_t FieldType,
                                    bool HasParent, bool IsFixed, TCompareOptions Options) {
  const void* V = ValueType == fdtExtWideString ? LoadPtrAt<const void>(ValueAddr, 0) : ValueAddr;
  const bool Trim = IsFixed ? TrimFixedChar : TrimVarChar;
  std::u16string D;
  bool Starred = IsStarredType(FieldType);
  // Wide fields, variants and blobs are fetched as UTF-16 directly. Only the remaining types take
  // the detour through StoredAsText and its UTF-8 result, which must be decoded again.
  if (FieldType == fdtWideString || FieldType == fdtExtWideString) {
    const void* P = FieldType == fdtExtWideString ? LoadPtrAt<const void>(DataBuf, 0) : DataBuf;
    D = WideAt(P, P ? DataLen : 0);
    if (Trim) D = std::u16string(TrimmedW(D));
  } else if (FieldType == fdtVariant) {
    auto* Obj = static_cast<TVariantObject*>(GetObjectFromBuf(DataBuf));
    D = Obj ? Obj->Value.AsWideString() : std::u16string();
  } else if (IsBlobDataType(FieldType)) {
    auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(DataBuf));
    D = Blob ? Blob->GetAsWideString() : std::u16string();
  } else {
    D = DecodeUtf8(StoredAsText(DataBuf, DataLen, FieldType, HasParent, Trim, Starred));
  }
  std::u16string VS;
  if (Starred) {
    VS = WideZAt(V);
    Options |= coCaseInsensitive;
  } else if (Trim) {
    VS = std::u16string(TrimmedW(WideAt(V, V ? ValueLen : 0)));
  } else if (ValueLen < 1) {
    VS = WideZAt(V);
  } else {
    VS = WideAt(V, V ? ValueLen : 0);
  }
  return CompareWideStrsEx(VS, D, Options);
}

namespace {

int32_t CompareVariants(const Variant& v, const Variant& d, TCompareOptions Options) {
  const TVarType tv = v.VarType();
  const TVarType td = d.VarType();
  // Arrays are handled before anything else. A null sorts below an array, and differing types are
  // ordered by type code alone, so the byte comparison below is reached only by two byte arrays.
  if (v.IsByteArray() || d.IsByteArray() || (tv & varArray) || (td & varArray)) {
    if (d.IsNull()) return v.IsNull() ? 0 : 1;
    if (v.IsNull()) return -1;
    if (tv != td) return tv > td ? 1 : -1;
    if (td != varByteArray) MemDataAssert(ResText(SInvalidV1Type));
    if (tv != varByteArray) MemDataAssert(ResText(SInvalidV2Type));
    const size_t nv = v.ArrayElementCount();
    const size_t nd = d.ArrayElementCount();
    // The element count outranks the content: {9} is less than {1,1}. CompareBinary therefore gets
    // equal lengths only, and a partial search here comes down to comparing whole arrays.
    if (nv != nd) return nv > nd ? 1 : -1;
    return CompareBinary(v.ArrayData(), static_cast<int32_t>(nv), d.ArrayData(),
                         static_cast<int32_t>(nd), Options);
  }
  // Two ranges are needed because the type codes of dates, OLE strings and Booleans lie between
  // varCurrency and varDecimal, and these must not be taken for numbers.
  auto InNumericRange = [](TVarType t) {
    return (t >= varSmallint && t <= varCurrency) || (t >= varDecimal && t <= varUInt64);
  };
  if (tv == td || (InNumericRange(tv) && InNumericRange(td))) {
    const TVarCompareResult r = VarCompareValue(v, d);
    // Any answer other than greater or less comes out as 0.
    return r == vcGreaterThan ? 1 : (r == vcLessThan ? -1 : 0);
  }
  const auto IsText = [](TVarType t) {
    return t == varOleStr || t == varString || t == varUString;
  };
  // If one side is text, both are compared as text. The number 9 against the text "10" gives 1,
  // because the character 9 sorts after 1.
  if (IsText(tv) || IsText(td)) return CompareStrsEx(v.AsString(), d.AsString(), Options);
  // Types with no common ground are ordered by type code, which gives a fixed order without any
  // conversion.
  return tv > td ? 1 : -1;
}

}  // namespace

// Answers -1, 0 or 1 for the given value against the stored one. ValueType picks the branch, and
// most branches read both buffers as that type, so the caller must pass the value in the field's
// own stored form. Text, floating, byte-string and blob values also take FieldType into account.
// Nulls must be settled beforehand, as CompareFieldToValue and CompareRecordFields do.
int32_t TData::CompareFieldValue(const void* ValueAddr, int32_t ValueLen, uint16_t ValueType,
                                 const void* DataBuf, int32_t DataLen, uint16_t FieldType,
                                 bool HasParent, bool IsFixed, TCompareOptions Options) {
  const auto* V = static_cast<const uint8_t*>(ValueAddr);
  const auto* D = static_cast<const uint8_t*>(DataBuf);
  switch (ValueType) {
    case fdtString:
    case fdtExtString:
    case fdtGuid:
      return CompareTextValue(ValueAddr, ValueLen, ValueType, DataBuf, DataLen, FieldType,
                              HasParent, IsFixed, Options);
    case fdtWideString:
    case fdtExtWideString:
      return CompareWideTextValue(ValueAddr, ValueLen, ValueType, DataBuf, DataLen, FieldType,
                                  HasParent, IsFixed, Options);
    case fdtInt8:
      return Sign3(LoadAt<int8_t>(V), LoadAt<int8_t>(D));
    case fdtInt16:
      return Sign3(LoadAt<int16_t>(V), LoadAt<int16_t>(D));
    case fdtInt32:
      return Sign3(LoadAt<int32_t>(V), LoadAt<int32_t>(D));
    case fdtInt64:
      return Sign3(LoadAt<int64_t>(V), LoadAt<int64_t>(D));
    case fdtUInt8:
      return Sign3(LoadAt<uint8_t>(V), LoadAt<uint8_t>(D));
    case fdtUInt16:
      return Sign3(LoadAt<uint16_t>(V), LoadAt<uint16_t>(D));
    case fdtUInt32:
      return Sign3(LoadAt<uint32_t>(V), LoadAt<uint32_t>(D));
    case fdtUInt64:
      return Sign3(LoadAt<uint64_t>(V), LoadAt<uint64_t>(D));
    case fdtSingle:
      return Sign3(LoadAt<float>(V), LoadAt<float>(D));
    case fdtFloat:
    case fdtCurrency: {
      const double a = LoadAt<double>(V);
      // A floating value may be searched in a date field. The stored form is not a plain double,
      // so it has to be converted before the two can be compared.
      if (FieldType == fdtDate || FieldType == fdtTime || FieldType == fdtDateTime) {
        double b = 0;
        GetDateFromBuf(D, &b, HasParent, dfDateTime);
        if (std::fabs(a - b) <= cDateTolerance) return 0;
        return a < b ? -1 : 1;
      }
      return Sign3(a, LoadAt<double>(D));
    }
    case fdtBCD: {
      auto Through = [](int64_t x) {
        // The int64 holds the value times 10000: 12345 stands for 1.2345. Both sides take the same
        // trip through double, so they are rounded alike.
        return std::llround(static_cast<double>(x) / 10000.0 * 10000.0);
      };
      return Sign3(Through(LoadAt<int64_t>(V)), Through(LoadAt<int64_t>(D)));
    }
    case fdtFMTBCD: {
      const auto a = LoadAt<TBcd>(V);
      const auto b = LoadAt<TBcd>(D);
      return Norm(BcdCompare(a, b));
    }
    case fdtDate:
    case fdtTime:
    case fdtDateTime: {
      double a = 0;
      double b = 0;
      // HasParent is applied to both buffers, so a date value must come in the same representation
      // as the field's own values, not as a plain double.
      GetDateFromBuf(V, &a, HasParent, dfDateTime);
      GetDateFromBuf(D, &b, HasParent, dfDateTime);
      // Two times half a millisecond apart are equal, two milliseconds apart are not. Equality
      // within a tolerance is not transitive: a may equal b and b equal c while a and c differ.
      if (std::fabs(a - b) <= cDateTolerance) return 0;
      return a < b ? -1 : 1;
    }
    case fdtSQLTimeStamp:
      return Norm(CompareSQLTimeStamps(LoadAt<TSQLTimeStamp>(V), LoadAt<TSQLTimeStamp>(D)));
    case fdtSQLTimeStampOffset:
      return Norm(CompareSQLTimeStampOffsets(LoadAt<TSQLTimeStampOffset>(V),
                                             LoadAt<TSQLTimeStampOffset>(D)));
    case fdtBoolean:
    case fdtODBCBit: {
      // Only the first byte counts and any non-zero byte is true, so 1 and 0xFF are equal. False
      // sorts before true.
      const bool a = V[0] != 0;
      const bool b = D[0] != 0;
      return a == b ? 0 : (a ? 1 : -1);
    }
    case fdtBytes:
    case fdtVarBytes:
    case fdtExtVarBytes: {
      // The two sides are checked separately, so an inline value can be compared with a field that
      // holds a pointer. A nil pointer counts as zero bytes.
      const uint8_t* PV = ValueType == fdtExtVarBytes ? LoadPtrAt(V, 0) : V;
      const uint8_t* PD = FieldType == fdtExtVarBytes ? LoadPtrAt(D, 0) : D;
      int32_t VLen = PV ? ValueLen : 0;
      int32_t DLen = PD ? DataLen : 0;
      // Makes up for zero padding in fixed-size values: {1,2,0,0} against {1,2} is cut to two
      // bytes and gives 0. The variable-length types skip this, and there the longer value is
      // greater.
      if (ValueType == fdtBytes) {
        // Trailing zeros of the longer value do not count, down to the shorter length.
        const int32_t Shorter = std::min(VLen, DLen);
        while (VLen > Shorter && PV[VLen - 1] == 0) --VLen;
        while (DLen > Shorter && PD[DLen - 1] == 0) --DLen;
      }
      return CompareBinary(PV, VLen, PD, DLen, Options);
    }
    case fdtVariant: {
      // A missing object is replaced by a default-constructed Variant, so CompareVariants never
      // has to deal with nil.
      auto* OV = static_cast<TVariantObject*>(GetObjectFromBuf(V));
      auto* OD = static_cast<TVariantObject*>(GetObjectFromBuf(D));
      return CompareVariants(OV ? OV->Value : Variant(), OD ? OD->Value : Variant(), Options);
    }
    case fdtODBCDate: {
      // Field by field: the 6-byte structures are no stored date-times.
      const auto a = LoadAt<TSQLDateStruct>(V);
      const auto b = LoadAt<TSQLDateStruct>(D);
      if (a.year != b.year) return Sign3(a.year, b.year);
      if (a.month != b.month) return Sign3(a.month, b.month);
      return Sign3(a.day, b.day);
    }
    case fdtODBCTime: {
      const auto a = LoadAt<TSQLTimeStruct>(V);
      const auto b = LoadAt<TSQLTimeStruct>(D);
      // The most significant part that differs decides: 10:05:59 against 10:06:00 stops at the
      // minutes and gives -1.
      if (a.hour != b.hour) return Sign3(a.hour, b.hour);
      if (a.minute != b.minute) return Sign3(a.minute, b.minute);
      return Sign3(a.second, b.second);
    }
    case fdtODBCNumeric:
    case fdtODBCDecimal: {
      TBcd a;
      TBcd b;
      // Both sides go through BCD because the structures carry their own scale. 15 with scale 1
      // and 150 with scale 2 are both 1.5 and compare equal, although their bytes differ.
      DBNumericToBcd(a, LoadAt<TSQLNumericStruct>(V));
      DBNumericToBcd(b, LoadAt<TSQLNumericStruct>(D));
      return Norm(BcdCompare(a, b));
    }
    case fdtODBCGuid: {
      const auto a = LoadAt<TSQLGuid>(V);
      const auto b = LoadAt<TSQLGuid>(D);
      // The first three parts are compared as numbers. A byte comparison on a little-endian
      // machine would put 0x00000100 before 0x000000FF. Data4 is a plain byte array, and its
      // options are 0 so that partial flags cannot shorten or loosen the comparison.
      if (a.Data1 != b.Data1) return CompareUInt32(a.Data1, b.Data1);
      if (a.Data2 != b.Data2) return Sign3(a.Data2, b.Data2);
      if (a.Data3 != b.Data3) return Sign3(a.Data3, b.Data3);
      return CompareBinary(a.Data4, 8, b.Data4, 8, 0);
    }
    default:
      if (IsBlobDataType(ValueType)) {
        auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(V));
        // A blob value is compared as text, wide or narrow as it is held. The local string must
        // live until the call returns, since only its address is passed. IsFixed is false, so
        // TrimVarChar decides on trimming.
        if (Blob && Blob->IsUnicode()) {
          const std::u16string W = Blob->GetAsWideString();
          return CompareWideTextValue(W.c_str(), static_cast<int32_t>(W.size()), fdtWideString,
                                      DataBuf, DataLen, FieldType, HasParent, false, Options);
        }
        const std::string S = Blob ? Blob->GetAsAnsiString() : std::string();
        return CompareTextValue(S.c_str(), static_cast<int32_t>(S.size()), fdtString, DataBuf,
                                DataLen, FieldType, HasParent, false, Options);
      }
      // MemDataAssert does not return, which is why the function may end here without a value.
      MemDataAssert(Format(ResText(SNoCompareForType), {ValueType}));
  }
}

// ---- field forms ----

int32_t TData::CompareFields(const void* ValueAddr, int32_t ValueLen, uint16_t ValueType,
                             TFieldDesc* Field, uint8_t* RecBuf, TCompareOptions Options,
                             bool Mapped) {
  // A field inside a parent object has no bytes of its own at an offset in the record, so its
  // value is fetched through GetChildFieldValue. This test comes before Mapped and therefore wins
  // over it.
  if (Field->HasParent()) {
    void* Addr = nullptr;
    uint16_t Len = 0;
    bool IsBlank = true;
    bool NoFree = true;
    GetChildFieldValue(Field, RecBuf, Addr, Len, IsBlank, NoFree);
    // Keeps the fetched buffer and NoFree together for the rest of the scope. It must be declared
    // before the comparison and outlive it, because Addr is read there.
    const TValueBufRelease Later(Addr, NoFree);
    return CompareFieldValue(ValueAddr, ValueLen, ValueType, Addr, Len, Field->GetDataType(), true,
                             Field->Fixed, Options);
  }
  if (Mapped) {
    TMappedValue M;
    GetMappedValue(Field, RecBuf, M);
    return CompareFieldValue(ValueAddr, ValueLen, ValueType, M.Buf, M.DataLen, M.DataType,
                             M.HasParent, M.IsFixed, Options);
  }
  // Fields with a length keep it as a 16-bit number at Offset, and the data begins at DataOffset.
  // For the other fields DataLen is 0.
  const int32_t DataLen =
      Field->HasValueLen() ? LoadAt<uint16_t>(RecBuf, static_cast<size_t>(Field->Offset)) : 0;
  return CompareFieldValue(ValueAddr, ValueLen, ValueType, RecBuf + Field->DataOffset, DataLen,
                           Field->GetDataType(), false, Field->Fixed, Options);
}

int32_t TData::CompareFieldToValue(const void* ValueAddr, int32_t ValueLen, bool ValueIsNull,
                                   uint16_t ValueType, uint8_t* RecBuf, TFieldDesc* Field,
                                   TCompareOptions Options, bool Mapped) {
  // Settles nulls before any value is read. By default a stored null gives 1 and a null search
  // value gives -1, so nulls sort first; coInvertNullOrder swaps the two signs and puts them last.
  // Two nulls are equal in either case.
  const bool StoredNull = GetNull(Field, RecBuf);
  if (ValueIsNull && StoredNull) return 0;
  const int32_t Invert = (Options & coInvertNullOrder) ? -1 : 1;
  if (StoredNull) return Invert;
  if (ValueIsNull) return -Invert;
  return CompareFields(ValueAddr, ValueLen, ValueType, Field, RecBuf, Options, Mapped);
}

int32_t TData::CompareRecordFields(uint8_t* RecBuf1, uint8_t* RecBuf2, TFieldDesc* Field,
                                   TCompareOptions Options, bool Mapped) {
  const bool Null1 = GetNull(Field, RecBuf1);
  const bool Null2 = GetNull(Field, RecBuf2);
  if (Null1 && Null2) return 0;
  const int32_t Invert = (Options & coInvertNullOrder) ? -1 : 1;
  // Here the first record takes the role of the given value, so a null in it gives -1 by default,
  // in line with CompareFieldToValue.
  if (Null1) return -Invert;
  if (Null2) return Invert;
  if (Mapped) {
    TMappedValue M;
    GetMappedValue(Field, RecBuf1, M);
    // The mapped type and length of the first value are passed on, and the last argument makes
    // CompareFields map the second record too. Both sides thus arrive in the same mapped form.
    return CompareFields(M.Buf, M.DataLen, M.DataType, Field, RecBuf2, Options, true);
  }
  uint16_t Len = 0;
  bool IsBlank = false;
  bool NoFree = true;
  void* Addr = GetFieldValueAddress(RecBuf1, Field, Len, IsBlank, NoFree);
  // The value address from the first record must stay valid while CompareFields reads the second
  // one, hence a guard that lasts to the end of the function.
  const TValueBufRelease Later(Addr, NoFree);
  return CompareFields(Addr, Len, Field->GetDataType(), Field, RecBuf2, Options, false);
}

}  // namespace tvx
