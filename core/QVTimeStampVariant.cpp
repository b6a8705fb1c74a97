// The SQL timestamp value objects and their two custom variant types.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/QVTimeStamp.h"

namespace tvx {

namespace {

TSQLTimeStampVariantType& TimeStampType() {
  static TSQLTimeStampVariantType type;
  return type;
}

TSQLTimeStampOffsetVariantType& TimeStampOffsetType() {
  TimeStampType();  // registered first, so the two codes keep the load order whatever is used first
  static TSQLTimeStampOffsetVariantType type;
  return type;
}

// Hands a variant's value to raw data; the variant is left empty without freeing it.
void MoveTo(Variant&& V, TVarData& Dest) {
  Dest = V.Data();
  V.Data().VType = varEmpty;
}

TVarCompareResult ToCompareResult(int32_t R) {
  return R == 0 ? vcEqual : (R > 0 ? vcGreaterThan : vcLessThan);
}

[[noreturn]] void InvalidCast() { throw EVariantTypeCastError(SInvalidVarCast); }

}  // namespace

TSQLTimeStampData::TSQLTimeStampData(const TSQLTimeStamp& Value) : FValue(Value) {
  CheckSQLTimeStamp(Value);
}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(std::string_view Text)
    : FValue(StrToSQLTimeStampOffset(Text, 3)) {}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(const TSQLTimeStampOffset& Value) : FValue(Value) {
  CheckSQLTimeStampOffset(Value);
}

void TSQLTimeStampVariantType::Clear(TVarData& V) const {
  TSQLTimeStampData* object = Instance(V);
  V.VType = varEmpty;
  V.VPointer = nullptr;
  delete object;
}

void TSQLTimeStampVariantType::Copy(TVarData& Dest, const TVarData& Source, bool Indirect) const {
  if (Indirect && (Source.VType & varByRef) != 0) {
    Dest = Source;
    return;
  }
  auto object = std::make_unique<TSQLTimeStampData>(*Instance(Source));
  Dest.VType = VarType();
  Dest.VPointer = object.release();
}

TVarCompareResult TSQLTimeStampVariantType::Compare(const TVarData& Left,
                                                    const TVarData& Right) const {
  return ToCompareResult(CompareSQLTimeStamps(Instance(Left)->Value(), Instance(Right)->Value()));
}

void TSQLTimeStampVariantType::CastTo(TVarData& Dest, const TVarData& Source,
                                      TVarType VarType) const {
  const TSQLTimeStamp& value = Instance(Source)->Value();
  if (VarType == varDouble)
    MoveTo(Variant(SQLTimeStampToDateTime(value)), Dest);
  else if (VarType == varString)
    MoveTo(Variant(SQLTimeStampToStr("", value)), Dest);
  else
    TCustomVariantType::CastTo(Dest, Source, VarType);
}

void TSQLTimeStampOffsetVariantType::Clear(TVarData& V) const {
  TSQLTimeStampOffsetData* object = Instance(V);
  V.VType = varEmpty;
  V.VPointer = nullptr;
  delete object;
}

void TSQLTimeStampOffsetVariantType::Copy(TVarData& Dest, const TVarData& Source,
                                          bool Indirect) const {
  if (Indirect && (Source.VType & varByRef) != 0) {
    Dest = Source;
    return;
  }
  auto object = std::make_unique<TSQLTimeStampOffsetData>(*Instance(Source));
  Dest.VType = VarType();
  Dest.VPointer = object.release();
}

TVarCompareResult TSQLTimeStampOffsetVariantType::Compare(const TVarData& Left,
                                                          const TVarData& Right) const {
  return ToCompareResult(
      CompareSQLTimeStampOffsets(Instance(Left)->Value(), Instance(Right)->Value()));
}

void TSQLTimeStampOffsetVariantType::CastTo(TVarData& Dest, const TVarData& Source,
                                            TVarType VarType) const {
  const TSQLTimeStampOffset& value = Instance(Source)->Value();
  if (VarType == varDouble) {
    MoveTo(Variant(SQLTimeStampOffsetToDateTime(value)), Dest);
  } else if (VarType == varString) {
    const TSQLTimeStamp local{value.Year,   value.Month,  value.Day,      value.Hour,
                              value.Minute, value.Second, value.Fractions};
    // The sign is the hour's, or the minute's when the hour is 0 (-00:30).
    const bool negative =
        value.TimeZoneHour < 0 || (value.TimeZoneHour == 0 && value.TimeZoneMinute < 0);
    const int32_t h = std::abs(value.TimeZoneHour), m = std::abs(value.TimeZoneMinute);
    char zone[16];
    std::snprintf(zone, sizeof zone, " %c%02d:%02d", negative ? '-' : '+', h, m);
    MoveTo(Variant(SQLTimeStampToStr("", local) + zone), Dest);
  } else {
    TCustomVariantType::CastTo(Dest, Source, VarType);
  }
}

void InitQVTimeStampVariantTypes() {
  TimeStampType();
  TimeStampOffsetType();
}

TVarType VarSQLTimeStamp() { return TimeStampType().VarType(); }

Variant VarSQLTimeStampCreate() { return VarSQLTimeStampCreate(NullSQLTimeStamp); }

Variant VarSQLTimeStampCreate(const TSQLTimeStamp& Value) {
  Variant v;
  VarSQLTimeStampCreate(v, Value);
  return v;
}

void VarSQLTimeStampCreate(Variant& Dest, const TSQLTimeStamp& Value) {
  Dest.Clear();
  auto object = std::make_unique<TSQLTimeStampData>(Value);
  TVarData data{};
  data.VType = VarSQLTimeStamp();
  data.VPointer = object.release();
  Dest.Attach(data);
}

bool VarIsSQLTimeStamp(const Variant& V) { return V.VarType() == VarSQLTimeStamp(); }

TSQLTimeStamp VarToSQLTimeStamp(const Variant& V) {
  const TVarType t = V.VarType();
  if (t == varEmpty || t == varNull) return NullSQLTimeStamp;
  if (t == varDouble || t == varDate) return DateTimeToSQLTimeStamp(V.Data().VDouble);
  if (t == VarSQLTimeStamp()) return TSQLTimeStampVariantType::Instance(V.Data())->Value();
  InvalidCast();
}

TVarType VarSQLTimeStampOffset() { return TimeStampOffsetType().VarType(); }

Variant VarSQLTimeStampOffsetCreate() {
  return VarSQLTimeStampOffsetCreate(NullSQLTimeStampOffset);
}

Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& Value) {
  Variant v;
  VarSQLTimeStampOffsetCreate(v, Value);
  return v;
}

void VarSQLTimeStampOffsetCreate(Variant& Dest, const TSQLTimeStampOffset& Value) {
  Dest.Clear();
  auto object = std::make_unique<TSQLTimeStampOffsetData>(Value);
  TVarData data{};
  data.VType = VarSQLTimeStampOffset();
  data.VPointer = object.release();
  Dest.Attach(data);
}

bool VarIsSQLTimeStampOffset(const Variant& V) { return V.VarType() == VarSQLTimeStampOffset(); }

TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& V) {
  const TVarType t = V.VarType();
  if (t == varEmpty || t == varNull) return NullSQLTimeStampOffset;
  if (t == varString || t == varOleStr || t == varUString)
    return TSQLTimeStampOffsetData(V.AsString()).Value();
  if (t == varDouble || t == varDate) return DateTimeToSQLTimeStampOffset(V.Data().VDouble);
  if (t == VarSQLTimeStampOffset())
    return TSQLTimeStampOffsetVariantType::Instance(V.Data())->Value();
  InvalidCast();
}

}  // namespace tvx
