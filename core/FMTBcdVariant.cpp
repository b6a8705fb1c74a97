// The BCD variant type: a variant holding its own copy of a TBcd, and its conversions.
#include <charconv>

#include "core/FMTBcd.h"
#include "core/QVFunctionsBcd.h"
#include "core/QVFunctionsEncoding.h"

namespace tvx {

namespace {

// Moves the payload out of V. Marking V empty stops its destructor from releasing a string that
// the returned record now owns.
TVarData Detach(Variant&& V) {
  TVarData d = V.Data();
  V.Data().VType = varEmpty;
  return d;
}

// Each BCD variant owns one heap TBcd through VPointer: Copy, Cast and VarFMTBcdCreate allocate it
// and Clear deletes it. Reading goes through Value.
class TFMTBcdVariantType : public TCustomVariantType {
 public:
  std::string Name() const override { return "FMTBcd"; }

  // Does not check the type tag, so the caller must already know that V is a BCD variant with a
  // live pointer.
  static const TBcd& Value(const TVarData& V) { return *static_cast<const TBcd*>(V.VPointer); }

  void Clear(TVarData& V) const override {
    delete static_cast<TBcd*>(V.VPointer);
    V.VPointer = nullptr;
    V.VType = varEmpty;
  }

  void Copy(TVarData& Dest, const TVarData& Source, bool) const override {
    // A deep copy; sharing the pointer would make Clear delete the same TBcd twice.
    Dest.VPointer = new TBcd(Value(Source));
    Dest.VType = VarType();
  }

  TVarCompareResult Compare(const TVarData& Left, const TVarData& Right) const override {
    // BcdCompare returns only -1, 0 or 1 and the number is cast unchanged, so the enum has to
    // number its outcomes the same way.
    return static_cast<TVarCompareResult>(BcdCompare(Value(Left), Value(Right)));
  }

  void CastTo(TVarData& Dest, const TVarData& Source, TVarType Target) const override {
    const TBcd& b = Value(Source);
    switch (Target) {
      case varString:
        Dest = Detach(Variant(BcdToStr(b)));
        return;
      case varOleStr:
        Dest = Detach(Variant(DecodeUtf8(BcdToStr(b))));
        return;
      case varUString:
        Dest = Detach(Variant::FromUString(DecodeUtf8(BcdToStr(b))));
        return;
      case varSingle:
      case varDouble:
      case varDate:
        // A Single target also yields a Double; only Date keeps its own tag.
        Dest.VType = Target == varDate ? varDate : varDouble;
        Dest.VDouble = BcdToDouble(b);
        return;
      case varCurrency: {
        TCurrency c;
        if (!TryBcdToCurrency(b, c))
          throw EVariantOverflowError(SVarTypeRangeCheck2, {Name(), "Currency"});
        Dest.VType = varCurrency;
        Dest.VCurrency = c.Scaled;
        return;
      }
      case varBoolean:
        Dest.VType = varBoolean;
        // True is stored as -1. A BCD with precision 0 counts as false.
        Dest.VBoolean = BcdIsZero(b) || BcdPrecision(b) == 0 ? 0 : -1;
        return;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
      case varUInt64: {
        __int128 v;
        // Rounds halves away from zero, so 2.5 becomes 3. The accepted range joins int64 and
        // uint64, from INT64_MIN to UINT64_MAX.
        if (!BcdToInt128(b, false, v) || v < INT64_MIN || v > static_cast<__int128>(UINT64_MAX))
          throw EVariantOverflowError(SVarTypeRangeCheck2, {Name(), VarTypeAsText(Target)});
        // The value picks the result type, not Target: whatever fits is an Int64, even for a Byte
        // target, and UInt64 is used only above INT64_MAX.
        if (v > INT64_MAX) {
          Dest.VType = varUInt64;
          Dest.VUInt64 = static_cast<uint64_t>(v);
        } else {
          Dest.VType = varInt64;
          Dest.VInt64 = static_cast<int64_t>(v);
        }
        return;
      }
      default:
        TCustomVariantType::CastTo(Dest, Source, Target);
    }
  }

  void Cast(TVarData& Dest, const TVarData& Source) const override {
    Variant src;
    // A bitwise copy, so src and Source refer to the same payload for a moment. The guard empties
    // src before its destructor runs, also when VarToBcd throws; otherwise the payload of Source
    // would be released here.
    src.Data() = Source;  // borrowed; released below without clearing
    struct TRelease {
      Variant& V;
      ~TRelease() { V.Data().VType = varEmpty; }
    } release{src};
    // Converted before Dest is touched, so a failed conversion leaves Dest as it was.
    const TBcd b = VarToBcd(src);
    Dest.VPointer = new TBcd(b);
    Dest.VType = VarType();
  }
};

TFMTBcdVariantType& FMTBcdType() {
  // Constructed on the first call, so code that runs during static initialisation can use it too;
  // later calls return the same object.
  static TFMTBcdVariantType type;
  return type;
}

}  // namespace

TVarType VarFMTBcd() { return FMTBcdType().VarType(); }

void VarFMTBcdCreate(Variant& Dest, const TBcd& Bcd) {
  TVarData d{};
  // The heap copy passes to Dest with the record, so nothing is deleted here.
  d.VPointer = new TBcd(Bcd);
  d.VType = VarFMTBcd();
  Dest.Attach(d);
}

Variant VarFMTBcdCreate(const TBcd& Bcd) {
  Variant v;
  VarFMTBcdCreate(v, Bcd);
  return v;
}

bool VarIsFMTBcd(const Variant& V) { return V.VarType() == VarFMTBcd(); }

TBcd VarToBcd(const Variant& V) {
  const Variant& v = V.Deref();
  const TVarData& d = v.Data();
  // Tested on the dereferenced variant and before the switch, because the BCD type code is
  // obtained at run time and cannot be a case label.
  if (d.VType == VarFMTBcd()) return TFMTBcdVariantType::Value(d);
  switch (d.VType & ~varByRef) {
    case varEmpty:
      return NullBcd();
    case varString:
    case varOleStr:
    case varUString:
      return StrToBcd(v.AsString());
    case varSingle:
    case varDouble:
    case varDate:
      return DoubleToBcd(v.AsDouble());
    case varCurrency: {
      TBcd b;
      CurrencyToBcd(v.AsCurrency(), b);
      return b;
    }
    case varUInt64: {
      // Goes through text because IntegerToBcd takes an int64, which cannot hold values above
      // INT64_MAX. The text has at most 20 digits and no separator, so the format settings do not
      // matter.
      const uint64_t u = v.AsUInt64();
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof(buf), u);
      return StrToBcd(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:
      return IntegerToBcd(v.AsInt64());
    default:
      throw EVariantTypeCastError(SVarTypeCouldNotConvert, {VarTypeAsText(d.VType), "FMTBcd"});
  }
}

}  // namespace tvx
