// The record set's fields: the record layout with its extra areas, data-type mapping through
// on-demand converters, encrypted fields decrypted as rows arrive, and the tie between fields
// and the query's tables when the provider cannot report column origins.
//
// Record layout: the data fields in field order (inline UTF-16 text at even offsets), one null
// indicator per field, then the optional areas in this order: extra null bits (one bit per
// field), encryption bits (one bit per encrypted field), and the smart-fetch state byte, row
// slot (int32) and item reference. The record size is made even.
//
// A mapped field keeps its stored type in the record; reads run the converter's forward
// conversion (stored -> mapped), writes its reverse conversion. An unmapped field takes the
// store's path with one pointer test.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "access/QVAccessConnection.h"
#include "access/QVAccessRecordSet.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataShared.h"

namespace tvx {

namespace {

using H = TItemHeader;
using B = TBlockHeader;

// Every field of a record set is made by its field class, TQVFieldDesc.
TQVFieldDesc& QV(TFieldDesc* Field) { return *static_cast<TQVFieldDesc*>(Field); }

uint16_t StoredType(const TFieldDesc& Field) { return Field.TFieldDesc::GetDataType(); }

int32_t BitAreaSize(int32_t Bits) { return Bits > 0 ? (Bits - 1) / 8 + 1 : 0; }

bool IsDateTimeType(uint16_t DataType) {
  return DataType == fdtDate || DataType == fdtTime || DataType == fdtDateTime;
}

TDateFormat ExchangeFormat(uint16_t DataType) {
  return DataType == fdtDate ? dfDate : DataType == fdtTime ? dfTime : dfMSecs;
}

// The column already has the type, length and scale the rule asks for.
bool RuleFitsField(const TQVFieldDesc& Field, const TQVMapRule& Rule) {
  const uint16_t Type = StoredType(Field);
  if (Type != Rule.FieldType) return false;
  const bool LengthFits = Rule.FieldLength == -1 || Rule.FieldLength == Field.Length;
  switch (Type) {
    case fdtString:
    case fdtExtString:
    case fdtWideString:
    case fdtExtWideString:
    case fdtBytes:
    case fdtVarBytes:
    case fdtExtVarBytes:
      return LengthFits;
    case fdtBCD:
    case fdtFMTBCD:
      return LengthFits && (Rule.FieldScale == -1 || Rule.FieldScale == Field.Scale);
    default:
      return true;
  }
}

bool SameFamily(uint16_t RuleType, uint16_t DataType) {
  if (RuleType == fdtString) return DataType == fdtString || DataType == fdtExtString;
  if (RuleType == fdtWideString) return DataType == fdtWideString || DataType == fdtExtWideString;
  return RuleType == DataType;
}

// The store's own operations read a field's type through GetDataType, which answers the mapped
// type. While one of them works on the stored value, the field shows its stored type.
class TStoredView {
 public:
  explicit TStoredView(TQVFieldDesc& Field) : FField(Field), FSaved(Field.MapConverter) {
    Field.MapConverter = nullptr;
  }
  ~TStoredView() { FField.MapConverter = FSaved; }
  TStoredView(const TStoredView&) = delete;
  TStoredView& operator=(const TStoredView&) = delete;

 private:
  TQVFieldDesc& FField;
  TOnDemandConverter* FSaved;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Record layout

void TQVRecordSet::CalcRecordSize() {
  // Offsets follow the stored types: a mapped field keeps its stored value in the record.
  int64_t DataSize = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* Field = Fields->Items(i);
    if (!Field || Field->FieldDescKind == fdkCalculated || Field->HasParent()) continue;
    if (StoredType(*Field) == fdtWideString && (DataSize & 1)) ++DataSize;
    if (DataSize > INT32_MAX) throw Exception(SRecordTooLarge);
    Field->Offset = static_cast<int32_t>(DataSize);
    Field->DataOffset = Field->HasValueLen() ? Field->Offset + 2 : Field->Offset;
    DataSize += Field->Size;
  }
  int64_t End = DataSize + GetIndicatorSize();
  ExtraNullBitsOffset = EncryptBitsOffset = -1;
  SmartStateOffset = RowSlotOffset = ItemRefOffset = -1;
  if (ExtraNullBits && Fields->Count() > 0) {
    ExtraNullBitsOffset = static_cast<int32_t>(End);
    End += BitAreaSize(Fields->Count());
  }
  if (EncryptedFieldCount > 0) {
    EncryptBitsOffset = static_cast<int32_t>(End);
    End += BitAreaSize(EncryptedFieldCount);
  }
  if (SmartFetchState != sfNone) {
    SmartStateOffset = static_cast<int32_t>(End);
    RowSlotOffset = SmartStateOffset + 1;
    ItemRefOffset = SmartStateOffset + 5;
    End += 1 + 4 + static_cast<int64_t>(sizeof(void*));
  }
  if (End & 1) ++End;
  if (End > INT32_MAX) throw Exception(SRecordTooLarge);
  Layout.DataSize = static_cast<int32_t>(DataSize);
  Layout.RecordSize = static_cast<int32_t>(End);
  UpdatePlainLayout();
}

void TQVRecordSet::UpdatePlainLayout() noexcept {
  FPlainGeneration = TFieldDesc::Generation();
  FPlainLayout = false;
  if (!Fields || ExtraNullBitsOffset >= 0 || EncryptBitsOffset >= 0 || SmartStateOffset >= 0)
    return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    const TQVFieldDesc& F = QV(Fields->Items(i));
    if (F.MapConverter || F.EncryptedBit >= 0) return;
  }
  FPlainLayout = true;
}

bool TQVRecordSet::GetNullBit(TFieldDesc* Field, uint8_t* RecBuf) {
  if (ExtraNullBitsOffset < 0 || Field->FieldNo == 0 || Field->FieldNo > Fields->Count())
    return false;
  const int32_t n = Field->FieldNo - 1;
  return (RecBuf[ExtraNullBitsOffset + n / 8] & (1u << (n % 8))) != 0;
}

void TQVRecordSet::SetNullBit(TFieldDesc* Field, uint8_t* RecBuf, bool Value) {
  if (ExtraNullBitsOffset < 0 || Field->FieldNo == 0 || Field->FieldNo > Fields->Count()) return;
  const int32_t n = Field->FieldNo - 1;
  uint8_t& Byte = RecBuf[ExtraNullBitsOffset + n / 8];
  const auto Mask = static_cast<uint8_t>(1u << (n % 8));
  Byte = Value ? static_cast<uint8_t>(Byte | Mask) : static_cast<uint8_t>(Byte & ~Mask);
}

bool TQVRecordSet::IsFieldValueEncrypted(const TFieldDesc* Field, const uint8_t* RecBuf) const {
  const auto& F = *static_cast<const TQVFieldDesc*>(Field);
  if (EncryptBitsOffset < 0 || F.EncryptedBit < 0) return false;
  return (RecBuf[EncryptBitsOffset + (F.EncryptedBit >> 8)] & (F.EncryptedBit & 0xFF)) != 0;
}

namespace {

// SetNull of an encrypted field, apart so that the common call stays a plain forward.
[[gnu::noinline]] void SetEncryptedNull(TQVRecordSet& Data, TFieldDesc* Field, uint8_t* RecBuf,
                                        bool Value) {
  Data.TMemData::SetNull(Field, RecBuf, Value);
  // A value written into an encrypted field is to be stored encrypted.
  const int32_t Bit = QV(Field).EncryptedBit;
  uint8_t& Byte = RecBuf[Data.GetEncryptBitsOffset() + (Bit >> 8)];
  const auto Mask = static_cast<uint8_t>(Bit & 0xFF);
  Byte = Value ? static_cast<uint8_t>(Byte & ~Mask) : static_cast<uint8_t>(Byte | Mask);
}

}  // namespace

void TQVRecordSet::SetNull(TFieldDesc* Field, uint8_t* RecBuf, bool Value) {
  if (EncryptBitsOffset < 0 || QV(Field).EncryptedBit < 0)
    return TMemData::SetNull(Field, RecBuf, Value);
  SetEncryptedNull(*this, Field, RecBuf, Value);
}

// ---------------------------------------------------------------------------------------------
// Rules and converters

TQVMapRule* TQVRecordSet::FindMapRule(std::string_view Name, uint16_t DBType, int32_t DBLength,
                                      int32_t DBScale) const {
  const TQVMapRules* Own = MapRules.get();
  if (!Own || !Own->MappingEnabled) return nullptr;
  const TQVConnection* Connection = GetConnection();
  const TQVMapRules* Theirs = Connection ? &Connection->GetMapRules() : nullptr;
  if (Theirs && (!Theirs->MappingEnabled || Theirs->Count() == 0)) Theirs = nullptr;
  TQVMapRule* Rule = nullptr;
  if (!Name.empty()) {
    if (Own->Count() > 0) Rule = Own->FindRuleByFieldName(Name, DBType, DBLength, DBScale);
    if (!Rule && Theirs) Rule = Theirs->FindRuleByFieldName(Name, DBType, DBLength, DBScale);
  }
  if (!Rule && Own->Count() > 0) Rule = Own->FindRuleByDBType(DBType, DBLength, DBScale);
  if (!Rule && Theirs) Rule = Theirs->FindRuleByDBType(DBType, DBLength, DBScale);
  return Rule;
}

const TFetchConverter* TQVRecordSet::FindFetchConverter(std::string_view Name, uint16_t DBType,
                                                        int32_t DBLength, int32_t DBScale) const {
  if (IsEncryptedFieldName(Name)) return nullptr;
  const TQVMapRule* Rule = FindMapRule(Name, DBType, DBLength, DBScale);
  if (!Rule) return nullptr;
  return MapRules->ClassType().GetConverterManager().GetFetchConverter(DBType, DBLength, DBScale,
                                                                       Rule->FieldType);
}

TOnDemandConverter* TQVRecordSet::GetFieldMapping(TQVFieldDesc& Field, TQVMapRule*& Rule) {
  // A memo with a string sub type is a variable-length string held whole: a string rule fits it.
  uint16_t Type = StoredType(Field);
  const uint16_t Sub = Field.GetSubDataType();
  if ((Type == fdtMemo && Sub == fdtExtString) || (Type == fdtWideMemo && Sub == fdtExtWideString))
    if (const TQVMapRule* Found =
            FindMapRule(Field.Name, Field.DBType, Field.DBLength, Field.DBScale);
        Found && SameFamily(Found->FieldType, Sub))
      Type = Sub;
  return DetectFieldType(Field.Name, Type, Field.DBType, Field.DBLength, Field.DBScale, Rule);
}

TOnDemandConverter* TQVRecordSet::DetectFieldType(std::string_view Name, uint16_t DataType,
                                                  uint16_t DBType, int32_t DBLength,
                                                  int32_t DBScale, TQVMapRule*& Rule) {
  Rule = FindMapRule(Name, DBType, DBLength, DBScale);
  if (!Rule) return nullptr;
  if (SameFamily(Rule->FieldType, DataType) &&
      (Rule->FieldLength == -1 || Rule->FieldLength == DBLength) &&
      (Rule->FieldScale == -1 || Rule->FieldScale == DBScale)) {
    Rule = nullptr;
    return nullptr;
  }
  uint16_t Source = DataType;
  if (Source == fdtVarBytes) Source = fdtBytes;
  if (Source == fdtExtVarBytes) Source = fdtExtBytes;
  return MapRules->ClassType().GetConverterManager().GetOnDemandConverter(Source, Rule->FieldType);
}

bool TQVRecordSet::IsEncryptedFieldName(std::string_view Name) const {
  if (!Encryptor || EncryptedFields.empty() || Name.empty()) return false;
  const TSQLInfo& Info = GetSQLInfo();
  std::vector<std::string> Names;
  Info.NamesFromList(EncryptedFields, Names, true);
  const std::string Normal = Info.NormalizeName(Name, false, true);
  return std::find(Names.begin(), Names.end(), Normal) != Names.end();
}

bool TQVRecordSet::CanEncryptDataType(uint16_t DataType) const {
  switch (DataType) {
    case fdtString:
    case fdtExtString:
    case fdtWideString:
    case fdtExtWideString:
    case fdtVarBytes:
    case fdtExtVarBytes:
    case fdtBlob:
    case fdtMemo:
    case fdtWideMemo:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Field set-up

void TQVRecordSet::InternalInitFields() {
  // Made again by the layout that follows.
  FPlainLayout = false;
  FConvertField = nullptr;
  EncryptedFieldCount = 0;
  TMemData::InternalInitFields();

  const TQVConnection* Connection = GetConnection();
  const bool Mapping =
      MapRules && MapRules->MappingEnabled &&
      (MapRules->Count() > 0 || (Connection && Connection->GetMapRules().Count() > 0));
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TQVFieldDesc& Field = QV(Fields->Items(i));
    Field.MapRule = nullptr;
    Field.MapConverter = nullptr;
    Field.EncryptedBit = -1;
    Field.EncryptMethod = nullptr;
    Field.DecryptMethod = nullptr;
    if (!Mapping) continue;
    TQVMapRule* Rule = nullptr;
    TOnDemandConverter* Converter = GetFieldMapping(Field, Rule);
    if (!Rule || RuleFitsField(Field, *Rule)) continue;
    Field.MapRule = Rule;
    if (!Converter) continue;
    Field.MapConverter = Converter;
    Field.MapHasValueLen = DataClass().HasValueLen(Converter->DestType);
    if (Rule->FieldLength >= 0)
      Field.MapLength = Rule->FieldLength;
    else if (Converter->CalcLength)
      Field.MapLength = Converter->CalcLength(Field.Length);
    else if (Field.MapHasValueLen)
      Field.MapLength = 20;
    else
      Field.MapLength = Field.Length;
    if (Rule->FieldScale >= 0)
      Field.MapScale = Rule->FieldScale;
    else if (Converter->CalcScale)
      Field.MapScale = Converter->CalcScale(Field.Scale);
    else
      Field.MapScale = Field.Scale;
  }

  if (!Encryptor || EncryptedFields.empty()) return;
  const TSQLInfo& Info = GetSQLInfo();
  std::vector<std::string> Names;
  Info.NamesFromList(EncryptedFields, Names, true);
  auto Listed = [&](const std::string& Name) {
    return !Name.empty() && std::find(Names.begin(), Names.end(),
                                      Info.NormalizeName(Name, false, true)) != Names.end();
  };
  int32_t n = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TQVFieldDesc& Field = QV(Fields->Items(i));
    if (!Listed(Field.Name) && !Listed(Field.ActualName)) continue;
    if (Field.FieldDescKind != fdkData || Field.HasParent() ||
        !CanEncryptDataType(StoredType(Field))) {
      const TDBTypeInfo* Type = DBTypeInfos().FindTypeInfo(Field.DBType);
      throw Exception(DAConsts::SEncryptionNotSupported,
                      {Type ? Type->Name : IntToStr(StoredType(Field))});
    }
    Field.EncryptMethod = TQVEncryptorUtils::GetEncryptValueMethod(*Encryptor);
    Field.DecryptMethod = TQVEncryptorUtils::GetDecryptMethod(*Encryptor);
    Field.EncryptedBit = ((n / 8) << 8) | (1 << (n % 8));
    ++n;
  }
  EncryptedFieldCount = n;
}

// ---------------------------------------------------------------------------------------------
// Mapped values

void* TQVRecordSet::GetDateTimeBuf(void* Source, uint16_t DataType, bool HasParent, bool Convert,
                                   uint64_t& Temp) const {
  if (!IsDateTimeType(DataType)) return Source;
  Temp = 0;
  if (Convert) GetDateFromBuf(Source, &Temp, HasParent, ExchangeFormat(DataType));
  return &Temp;
}

void TQVRecordSet::PutDateTimeBuf(const void* Temp, void* Dest, uint16_t DataType,
                                  bool HasParent) const {
  if (IsDateTimeType(DataType)) PutDateToBuf(Dest, Temp, HasParent, ExchangeFormat(DataType));
}

void TQVRecordSet::PrepareConvertInfo(const TQVFieldDesc& Field, bool Write) {
  if (FConvertField == &Field && FConvertForWrite == Write) return;
  ConvertInfo.StringHeap = StringHeap;
  ConvertInfo.SourceScale = Write ? Field.MapScale : Field.Scale;
  ConvertInfo.DestScale = Write ? Field.Scale : Field.MapScale;
  ConvertInfo.IgnoreConvertErrors = Field.MapRule && Field.MapRule->IgnoreErrors;
  ConvertInfo.Format = Field.MapRule ? Field.MapRule->Format : std::string();
  ConvertInfo.FormatSettings = &DefaultFormatSettings();
  FConvertField = &Field;
  FConvertForWrite = Write;
}

void TQVRecordSet::RaiseMappingError(const TQVFieldDesc& Field, TConvertStatus Status,
                                     const void* Value, uint16_t ValueLen, uint16_t ValueType) {
  std::string Text;
  if (ValueType == fdtSQLTimeStamp) {
    TSQLTimeStamp TS;
    std::memcpy(&TS, Value, sizeof TS);
    Text = SQLTimeStampToStr(Field.MapRule ? Field.MapRule->Format : std::string(), TS);
  } else {
    Variant V;
    uint64_t Temp = 0;
    const void* Buf = Value;
    // The reverse direction holds date and time values in their exchange form.
    if (IsDateTimeType(ValueType) && ValueType != StoredType(Field)) {
      PutDateTimeBuf(Value, &Temp, ValueType, Field.HasParent());
      Buf = &Temp;
    }
    try {
      GetDataAsVariant(Buf, ValueLen, ValueType, Field.GetSubDataType(), Field.HasParent(),
                       Field.Fixed, V, false);
      Text = V.AsString();
    } catch (const std::exception&) {
      // The conversion's own failure is the one to report.
    }
  }
  // Only the status text is a template: a field name or value holding '%' prints as it is.
  const std::string_view Template =
      ConvertStatusMessages[Status < cConvertStatusCount ? Status : 0];
  throw EDataMappingError("Field: " + Field.Name + "\r\n" + Format(Template, {Text}));
}

// The hooks of this class change a value only for a mapped or encrypted field, for the extra
// null bits, and while rows are loaded on demand.
void TQVRecordSet::GetField(TFieldDesc* Field, uint8_t* RecBuf, void* Dest, uint16_t& DestLen,
                            bool NeedConvert, bool& IsBlank) {
  if (Field->GetPlainKind() != pkNone && !(FHooksBelow & cReadHooks) &&
      SmartFetchState != sfDataByKey && !QV(Field).MapConverter)
    return GetPlainField(*Field, RecBuf, Dest, DestLen, IsBlank);
  TMemData::GetField(Field, RecBuf, Dest, DestLen, NeedConvert, IsBlank);
}

void TQVRecordSet::PutField(TFieldDesc* Field, uint8_t* RecBuf, const void* ValueAddr,
                            uint16_t ValueLen, bool Flag, bool NoRound) {
  if (Field->GetPlainKind() != pkNone && ValueAddr && !Field->Constraint &&
      !(FHooksBelow & cWriteHooks) && PlainLayout())
    return PutPlainField(*Field, RecBuf, ValueAddr, ValueLen, NoRound);
  PutHookedField(Field, RecBuf, ValueAddr, ValueLen, Flag, NoRound);
}

void TQVRecordSet::PutHookedField(TFieldDesc* Field, uint8_t* RecBuf, const void* ValueAddr,
                                  uint16_t ValueLen, bool Flag, bool NoRound) {
  const TQVFieldDesc& F = QV(Field);
  if (F.GetPlainKind() == pkNone || !ValueAddr || F.Constraint || (FHooksBelow & cWriteHooks) ||
      F.MapConverter || (EncryptBitsOffset >= 0 && F.EncryptedBit >= 0))
    return TMemData::PutField(Field, RecBuf, ValueAddr, ValueLen, Flag, NoRound);
  if (ExtraNullBitsOffset < 0) return PutPlainField(*Field, RecBuf, ValueAddr, ValueLen, NoRound);
  PutPlainField(*Field, RecBuf, ValueAddr, ValueLen, NoRound);
  TQVRecordSet::SetNullBit(Field, RecBuf, true);
}

void TQVRecordSet::GetFieldData(TFieldDesc* Field, uint8_t* Src, uint16_t& Len, void* Dest,
                                bool NeedConvert) {
  TQVFieldDesc& F = QV(Field);
  if (!F.MapConverter) return TMemData::GetFieldData(Field, Src, Len, Dest, NeedConvert);
  GetConvertedFieldData(F, Src, Len, Dest, NeedConvert);
}

void TQVRecordSet::GetConvertedFieldData(TQVFieldDesc& F, uint8_t* Src, uint16_t& Len, void* Dest,
                                         bool NeedConvert) {
  if (!NeedConvert) {
    const TStoredView Stored(F);
    TMemData::GetFieldData(&F, Src, Len, Dest, NeedConvert);
    return;
  }
  const uint16_t Type = StoredType(F);
  uint64_t Temp;
  PrepareConvertInfo(F, false);
  ConvertInfo.Source = GetDateTimeBuf(Src, Type, F.HasParent(), true, Temp);
  ConvertInfo.SourceOffset = 0;
  ConvertInfo.SourceLen = F.HasValueLen() ? Len : F.Length;
  ConvertInfo.Dest = Dest;
  ConvertInfo.DestOffset = 0;
  ConvertInfo.DestLen = F.GetLength();
  const TConvertProcedure Convert = F.MapConverter->Converter;
  const TConvertStatus Status = Convert ? Convert(ConvertInfo) : csInvalidDataMapping;
  if (Status != csSuccess && !ConvertInfo.IgnoreConvertErrors) {
    const uint16_t SourceLen = Len;
    Len = 0;
    RaiseMappingError(F, Status, Src, SourceLen, Type);
  }
  Len = F.MapHasValueLen ? static_cast<uint16_t>(ConvertInfo.DestLen) : 0;
}

void* TQVRecordSet::GetMappedDataBuf(TFieldDesc* Field, void* DataBuf, uint16_t& DataLen,
                                     uint16_t& DataType, bool& HasParent, bool& IsFixed,
                                     bool& NoFree) {
  TQVFieldDesc& F = QV(Field);
  if (!F.MapConverter)
    return TMemData::GetMappedDataBuf(Field, DataBuf, DataLen, DataType, HasParent, IsFixed,
                                      NoFree);
  const uint16_t Mapped = F.MapConverter->DestType;
  const auto Size = static_cast<size_t>(std::max(GetBufferSize(Mapped, F.MapLength), 8)) + 2;
  std::unique_ptr<uint8_t, decltype(&std::free)> Buf(static_cast<uint8_t*>(std::calloc(Size, 1)),
                                                     &std::free);
  if (!Buf) throw EOutOfMemory();
  if (IsDateTimeType(Mapped)) {
    // The caller reads the buffer as a stored value.
    uint64_t Exchange = 0;
    GetFieldData(Field, static_cast<uint8_t*>(DataBuf), DataLen, &Exchange, true);
    PutDateTimeBuf(&Exchange, Buf.get(), Mapped, false);
  } else {
    GetFieldData(Field, static_cast<uint8_t*>(DataBuf), DataLen, Buf.get(), true);
  }
  DataType = Mapped;
  HasParent = false;
  IsFixed = false;
  NoFree = false;
  return Buf.release();
}

void TQVRecordSet::PutFieldData(TFieldDesc* Field, uint8_t* Dest, uint8_t* LenAddr,
                                const void* ValueAddr, uint16_t ValueLen, bool Flag, bool NoRound) {
  TQVFieldDesc& F = QV(Field);
  if (!F.MapConverter)
    return TMemData::PutFieldData(Field, Dest, LenAddr, ValueAddr, ValueLen, Flag, NoRound);
  PutConvertedFieldData(F, Dest, LenAddr, ValueAddr, ValueLen);
}

void TQVRecordSet::PutConvertedFieldData(TQVFieldDesc& F, uint8_t* Dest, uint8_t* LenAddr,
                                         const void* ValueAddr, uint16_t ValueLen) {
  const uint16_t Type = StoredType(F);
  uint64_t Temp;
  PrepareConvertInfo(F, true);
  void* Target = GetDateTimeBuf(Dest, Type, F.HasParent(), false, Temp);
  ConvertInfo.Source = ValueAddr;
  ConvertInfo.SourceOffset = 0;
  ConvertInfo.SourceLen = F.MapHasValueLen ? ValueLen : F.GetLength();
  ConvertInfo.Dest = Target;
  ConvertInfo.DestOffset = 0;
  ConvertInfo.DestLen = F.Length;
  const TConvertProcedure Convert = F.MapConverter->ReverseConverter;
  const TConvertStatus Status = Convert ? Convert(ConvertInfo) : csInvalidDataMapping;
  // A failed write leaves the record as it was.
  if (Status != csSuccess && !ConvertInfo.IgnoreConvertErrors)
    RaiseMappingError(F, Status, ValueAddr, ValueLen, F.MapConverter->DestType);
  if (LenAddr && F.HasValueLen())
    StoreAt<uint16_t>(LenAddr, 0, static_cast<uint16_t>(ConvertInfo.DestLen));
  PutDateTimeBuf(Target, Dest, Type, F.HasParent());
}

// The store's value and object operations see a mapped field's stored value.

void TQVRecordSet::GetFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, Variant& Value,
                                     bool UseRollback) {
  TQVFieldDesc& F = QV(Field);
  if (!F.MapConverter) return TMemData::GetFieldAsVariant(Field, RecBuf, Value, UseRollback);
  const TStoredView Stored(F);
  TMemData::GetFieldAsVariant(Field, RecBuf, Value, UseRollback);
}

void TQVRecordSet::PutFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, const Variant& Value,
                                     bool NoRound) {
  TQVFieldDesc& F = QV(Field);
  if (!F.MapConverter) return TMemData::PutFieldAsVariant(Field, RecBuf, Value, NoRound);
  const TStoredView Stored(F);
  TMemData::PutFieldAsVariant(Field, RecBuf, Value, NoRound);
}

void TQVRecordSet::CreateComplexField(uint8_t* RecBuf, TFieldDesc* Field) {
  TQVFieldDesc& F = QV(Field);
  if (!F.MapConverter) return TMemData::CreateComplexField(RecBuf, Field);
  const TStoredView Stored(F);
  TMemData::CreateComplexField(RecBuf, Field);
}

void TQVRecordSet::FreeComplexField(uint8_t* RecBuf, TFieldDesc* Field) {
  TQVFieldDesc& F = QV(Field);
  if (!F.MapConverter) return TMemData::FreeComplexField(RecBuf, Field);
  const TStoredView Stored(F);
  TMemData::FreeComplexField(RecBuf, Field);
}

void TQVRecordSet::CopyComplexField(uint8_t* SourceRecBuf, uint8_t* DestRecBuf, TFieldDesc* Field) {
  TQVFieldDesc& F = QV(Field);
  if (!F.MapConverter) return TMemData::CopyComplexField(SourceRecBuf, DestRecBuf, Field);
  const TStoredView Stored(F);
  TMemData::CopyComplexField(SourceRecBuf, DestRecBuf, Field);
}

// ---------------------------------------------------------------------------------------------
// Decryption of fetched rows

void TQVRecordSet::DecryptFetchedRows(PBlockHeader Block, int32_t Rows) {
  if (!Encryptor || EncryptedFieldCount == 0) return;
  const int32_t RecSize = BlockManager->RecordSize;
  for (int32_t i = 0; i < Rows; ++i)
    DecryptRecord(H::Data(B::ItemAt(Block, static_cast<size_t>(i), RecSize)));
}

void TQVRecordSet::DecryptRecord(uint8_t* RecBuf) {
  if (EncryptBitsOffset >= 0)
    std::memset(RecBuf + EncryptBitsOffset, 0,
                static_cast<size_t>(BitAreaSize(EncryptedFieldCount)));
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TQVFieldDesc& F = QV(Fields->Items(i));
    if (!F.DecryptMethod) continue;
    if (SmartFetchState == sfKeyOnly && F.FieldDescKind == fdkData && !F.PrefetchedValue) continue;
    if (TMemData::GetNull(&F, RecBuf)) continue;
    uint8_t* Data = RecBuf + F.DataOffset;
    uint8_t* LenAddr = RecBuf + F.Offset;
    TQVDecryptedDataType Status = ddtNonEncrypted;
    uint32_t Size = 0;
    const uint16_t Type = GetInternalType(StoredType(F));
    switch (Type) {
      case fdtString:
      case fdtExtString:
      case fdtWideString:
      case fdtExtWideString: {
        const bool Wide = Type == fdtWideString || Type == fdtExtWideString;
        const bool Heap = Type == fdtExtString || Type == fdtExtWideString;
        uint8_t* Text = Heap ? LoadPtrAt(Data, 0) : Data;
        Size = LoadAt<uint16_t>(LenAddr);
        if (!Text || Size == 0) continue;
        F.DecryptMethod(Text, Wide ? fdtWideString : fdtString, Size, Status);
        if (Status == ddtNonEncrypted) break;
        if (Wide) {
          StoreAt<uint16_t>(LenAddr, 0, static_cast<uint16_t>(Size / 2));
          StoreAt<char16_t>(Text, Size / 2 * 2, 0);
        } else {
          StoreAt<uint16_t>(LenAddr, 0, static_cast<uint16_t>(Size));
          Text[Size] = 0;
        }
        break;
      }
      case fdtBytes:
      case fdtVarBytes:
      case fdtExtVarBytes: {
        uint8_t* Bytes = Type == fdtExtVarBytes ? LoadPtrAt(Data, 0) : Data;
        Size = Type == fdtBytes ? F.Length : LoadAt<uint16_t>(LenAddr);
        if (!Bytes || Size == 0) continue;
        F.DecryptMethod(Bytes, fdtBytes, Size, Status);
        if (Status != ddtNonEncrypted && Type != fdtBytes)
          StoreAt<uint16_t>(LenAddr, 0, static_cast<uint16_t>(Size));
        break;
      }
      case fdtBlob: {
        auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(Data));
        if (!Blob || (Size = Blob->GetSize()) == 0) continue;
        F.DecryptMethod(Blob, fdtBlob, Size, Status);
        if (Status != ddtNonEncrypted && Size == 0) Blob->Clear();
        break;
      }
      case fdtMemo:
      case fdtWideMemo: {
        auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(Data));
        const uint32_t Bytes = Blob ? Blob->GetSize() : 0;
        if (Bytes == 0) continue;
        std::vector<uint8_t> Copy(Bytes + 2);
        Blob->Read(0, Bytes, Copy.data());
        const bool Wide = Blob->IsUnicode();
        Size = Wide ? Bytes / 2 : Bytes;
        F.DecryptMethod(Copy.data(), Wide ? fdtWideMemo : fdtMemo, Size, Status);
        if (Status != ddtNonEncrypted) {
          Blob->Clear();
          if (Size > 0) Blob->Write(0, Size, Copy.data());
        }
        break;
      }
      default: {
        const TDBTypeInfo* Info = DBTypeInfos().FindTypeInfo(F.DBType);
        throw Exception(DAConsts::SEncryptionNotSupported, {Info ? Info->Name : IntToStr(Type)});
      }
    }
    if (Status == ddtError && Size == 0) {
      TMemData::SetNull(&F, RecBuf, true);
    } else if (Status == ddtDecrypted && EncryptBitsOffset >= 0) {
      RecBuf[EncryptBitsOffset + (F.EncryptedBit >> 8)] |=
          static_cast<uint8_t>(F.EncryptedBit & 0xFF);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Column origins

void TQVRecordSet::FillExtFieldsInfo(TQVTablesInfo&, TQVColumnsInfo&) {}

void TQVRecordSet::RequestFieldsInfo() {
  if (ProvidesColumnOrigins() || !TablesInfo || TablesInfo->Count() == 0 || !Command) return;
  const TSQLInfo& Info = GetSQLInfo();
  Owned<TQVColumnsInfo> Columns = TQVColumnsInfo::Create();
  Info.ParseColumnsInfo(Command->FinalSQL.empty() ? Command->GetSQL() : Command->FinalSQL,
                        *Columns);

  std::vector<std::string> TableKeys, TableNames;
  for (int32_t t = 0; t < TablesInfo->Count(); ++t) {
    const TQVTableInfo* Table = TablesInfo->GetItem(t);
    const std::string& Key =
        Table->GetTableAlias().empty() ? Table->GetTableName() : Table->GetTableAlias();
    TSQLObjectInfo Parts;
    Info.SplitObjectName(Table->GetTableName(), Parts);
    TableKeys.push_back(Info.NormalizeName(Key, false, false));
    TableNames.push_back(Info.NormalizeName(Parts.Name, false, false));
  }

  bool Multi = false;
  bool SeenStar = false;
  int32_t StarTable = -1;
  int32_t FirstTableIndex = 0;
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    TQVColumnInfo& C = *Columns->Items(i);
    if (!C.Table.empty() && !UpdatingTableAdded) {
      const std::string Prefix = Info.NormalizeName(C.Table, false, false);
      for (size_t t = 0; t < TableKeys.size(); ++t)
        if (TableKeys[t] == Prefix || TableNames[t] == Prefix) {
          C.TableIndex = static_cast<int32_t>(t);
          break;
        }
    }
    C.Expression = Info.NormalizeName(C.Expression, false, false);
    if (C.Alias.empty() && C.Name != "*") C.Alias = C.Name.empty() ? C.Expression : C.Name;
    if (C.Name == "*") {
      if (C.Table.empty()) Multi = true;
      if (!SeenStar) {
        SeenStar = true;
        StarTable = C.TableIndex;
        FirstTableIndex = (C.Table.empty() || UpdatingTableAdded) ? 0 : C.TableIndex;
      } else if (C.TableIndex != StarTable) {
        Multi = true;
      }
    } else if (!C.Name.empty() && C.Table.empty()) {
      Multi = true;
    }
  }
  const bool MultiTable = Multi && (ExtFieldsInfo || AllTablesFieldsInfo != 0);
  if (MultiTable || DefaultValues) FillExtFieldsInfo(*TablesInfo, *Columns);
  MatchFieldsToColumns(*Columns, MultiTable, FirstTableIndex, Columns->Count());
}

void TQVRecordSet::MatchFieldsToColumns(TQVColumnsInfo& Columns, bool MultiTable,
                                        int32_t FirstTableIndex, int32_t ColumnCount) {
  const bool NoCase = GetSQLInfo().IdentCase() == icMixed;
  auto TableAt = [&](int32_t Index) -> TQVTableInfo* {
    return Index >= 0 && Index < TablesInfo->Count() ? TablesInfo->GetItem(Index) : nullptr;
  };
  TQVTableInfo* FirstTable = TableAt(FirstTableIndex);
  const int32_t Count = std::min(ColumnCount, Columns.Count());
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TQVFieldDesc& F = QV(Fields->Items(i));
    if (F.FieldDescKind != fdkData) continue;
    TQVColumnInfo* Match = nullptr;
    for (int32_t c = 0; c < Count && !Match; ++c) {
      TQVColumnInfo* C = Columns.Items(c);
      if (C->Used || (MultiTable && C->TableIndex < 0)) continue;
      if (NoCase ? SameText(C->Alias, F.ActualName) : C->Alias == F.ActualName) Match = C;
    }
    if (!Match) {
      if (!MultiTable && !F.TableInfo) F.TableInfo = FirstTable;
      continue;
    }
    if (!Match->Name.empty()) Match->Used = true;
    if (TQVTableInfo* Table = TableAt(Match->TableIndex))
      F.TableInfo = Table;
    else if (!MultiTable && Match->Table.empty() && !F.TableInfo)
      F.TableInfo = FirstTable;
    if (!Match->Alias.empty() && !Match->Name.empty()) F.ActualName = Match->Name;
    F.ColumnName = Match->Expression;
  }
}

}  // namespace tvx
