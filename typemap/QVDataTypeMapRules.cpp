// The database type registry, the data-type mapping rules and the unit's start and stop.
#include "core/RtlStrings.h"
#include "memdata/MemDataTypes.h"
#include "typemap/QVDataTypeMap.h"

#include <utility>

namespace tvx {

// ---------------------------------------------------------------------------------------------
// TDBTypeInfos

namespace {

// Plain pointers, owned from InitQVDataTypeMap to DoneQVDataTypeMap: a static destructor could
// run before the library's stop sequence and leave a stale pointer for it to free again.
TDBTypeInfos* GDBTypeInfos = nullptr;
TFormatSettings* GParseFormatSettings = nullptr;

// Builds a reduced copy of the default settings with the fields copied below; month and day names,
// the long date and short time formats and the thousand separator are blanked. It is a snapshot:
// later changes to the defaults don't reach it.
std::unique_ptr<TFormatSettings> MakeParseFormatSettings() {
  const TFormatSettings& d = DefaultFormatSettings();
  auto s = std::make_unique<TFormatSettings>();
  *s = TFormatSettings{};
  s->ThousandSeparator = 0;
  s->LongDateFormat.clear();
  s->ShortTimeFormat.clear();
  // Empties the strings but keeps the entries, so code that indexes the names still finds its
  // elements.
  for (std::string& n : s->ShortMonthNames) n.clear();
  for (std::string& n : s->LongMonthNames) n.clear();
  for (std::string& n : s->ShortDayNames) n.clear();
  for (std::string& n : s->LongDayNames) n.clear();
  s->ShortDateFormat = d.ShortDateFormat;
  s->LongTimeFormat = d.LongTimeFormat;
  s->DateSeparator = d.DateSeparator;
  s->TimeSeparator = d.TimeSeparator;
  s->DecimalSeparator = d.DecimalSeparator;
  s->TimeAMString = d.TimeAMString;
  s->TimePMString = d.TimePMString;
  return s;
}

}  // namespace

// Usable between InitQVDataTypeMap and DoneQVDataTypeMap. The reference must not be kept beyond
// the latter, which deletes the registry.
TDBTypeInfos& DBTypeInfos() {
  if (!GDBTypeInfos) throw EAssertionFailed(QVDataTypeMapUnit, "DBTypeInfos used before start");
  return *GDBTypeInfos;
}

// A reference taken while the unit is running ends with DoneQVDataTypeMap, since that record is
// deleted. The fallback lives on but captures the defaults at its first use.
const TFormatSettings& ParseFormatSettings() {
  if (GParseFormatSettings) return *GParseFormatSettings;
  // Outside the unit's lifetime: the same record, made once.
  static const std::unique_ptr<TFormatSettings> fallback = MakeParseFormatSettings();
  return *fallback;
}

// Calling it again is harmless, as existing objects are kept. If building the second object
// throws, the first one stays and a later call adds what is left.
void InitQVDataTypeMap() {
  if (!GDBTypeInfos) GDBTypeInfos = std::make_unique<TDBTypeInfos>().release();
  if (!GParseFormatSettings) GParseFormatSettings = MakeParseFormatSettings().release();
}

void DoneQVDataTypeMap() {
  // The pointer is cleared before the object is deleted, so a repeated call deletes null, which
  // does nothing, and InitQVDataTypeMap can start afresh.
  delete std::exchange(GParseFormatSettings, nullptr);
  delete std::exchange(GDBTypeInfos, nullptr);
}

void TDBTypeInfos::Add(uint16_t DBType, std::string_view Name, bool LengthAllowed,
                       bool ScaleAllowed) {
  // The first registration of a type number wins. A later one is dropped silently, even with
  // another name or other flags, which keeps DBType unique for FindTypeInfo.
  if (FindTypeInfo(DBType)) return;
  FItems.Add(std::make_unique<TDBTypeInfo>(DBType, std::string(Name), LengthAllowed, ScaleAllowed));
}

// A linear search; the result is owned by the registry, and null means the type isn't registered.
TDBTypeInfo* TDBTypeInfos::FindTypeInfo(uint16_t DBType) const noexcept {
  for (int32_t i = 0; i < FItems.Count(); ++i)
    if (FItems[i]->DBType == DBType) return FItems[i];
  return nullptr;
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfoByName(std::string_view Name, uint16_t DBProvider) const {
  // The wanted name is trimmed and compared without regard to case. Registered names are just put
  // in upper case, not trimmed.
  const std::string key = AnsiUpperCase(Trim(Name));
  for (int32_t i = 0; i < FItems.Count(); ++i) {
    TDBTypeInfo* info = FItems[i];
    // Provider 0 searches the types of all providers, so with the same name in several of them the
    // first in list order is returned.
    if (DBProvider != 0 && info->GetDBProvider() != DBProvider) continue;
    if (AnsiUpperCase(info->Name) == key) return info;
  }
  return nullptr;
}

// Returns the error instead of throwing it, so that AddRule can choose between throwing and
// ignoring. Null means that the rule is acceptable.
std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::CheckTypeInfo(
    uint16_t DBType, int32_t DBLengthMin, int32_t DBLengthMax, int32_t DBScaleMin,
    int32_t DBScaleMax, bool NoFieldName) const {
  // Type 0 stands for "no type given". That is fine for a rule bound to a field name, but without
  // one there would be nothing to match, hence the error.
  if (DBType == 0)
    return NoFieldName ? std::make_unique<EInvalidDBTypeMapping>(SNotDefinedDBType) : nullptr;
  const TDBTypeInfo* info = FindTypeInfo(DBType);
  if (!info)
    return std::make_unique<EInvalidDBTypeMapping>(
        SUnsupportedDBType, std::initializer_list<TFormatArg>{std::to_string(DBType)});
  // One bound other than -1 is enough to count as a length, so 1 to -1 is refused for a type
  // without length.
  if (!info->LengthAllowed && (DBLengthMin != -1 || DBLengthMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(SInvalidDBLength,
                                                   std::initializer_list<TFormatArg>{info->Name});
  if (!info->ScaleAllowed && (DBScaleMin != -1 || DBScaleMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(SInvalidDBScale,
                                                   std::initializer_list<TFormatArg>{info->Name});
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Rules

void TMapRule::AssignTo(TPersistent& Dest) const {
  // A destination of an unrelated class is left unchanged, without an error.
  auto* dest = dynamic_cast<TMapRule*>(&Dest);
  if (!dest) return;
  dest->FieldName = FieldName;
  dest->DBType = DBType;
  dest->DBLengthMin = DBLengthMin;
  dest->DBLengthMax = DBLengthMax;
  dest->DBScaleMin = DBScaleMin;
  dest->DBScaleMax = DBScaleMax;
  dest->FieldLength = FieldLength;
  dest->FieldScale = FieldScale;
  dest->Format = Format;
  dest->IgnoreErrors = IgnoreErrors;
}

// The base part goes first and works for any TMapRule; the field type follows if the destination
// has one.
void TQVMapRule::AssignTo(TPersistent& Dest) const {
  TMapRule::AssignTo(Dest);
  if (auto* dest = dynamic_cast<TQVMapRule*>(&Dest)) dest->FieldType = FieldType;
}

const TCollectionItemClass& TQVMapRulesClass::GetMapRuleClass() const {
  return TQVMapRuleClass::Instance();
}

std::unique_ptr<TQVMapRules> TQVMapRulesClass::Create() const {
  return std::make_unique<TQVMapRules>(*this);
}

// A derived rules class has to supply the manager. With this base class the error shows up when
// GetDefaultFormat needs a date or time format, while rules with an explicit format or another
// field type don't get here.
TConverterManager& TQVMapRulesClass::GetConverterManager() const {
  throw EAssertionFailed("QVDataTypeMap, line 1688",
                         "TQVMapRules has no converter manager of its own");
}

const TQVMapRulesClass& TQVMapRulesClass::Instance() {
  static const TQVMapRulesClass instance;
  return instance;
}

// Just the address of RulesClass is kept, so that object must outlive the rules. The static one
// from Instance does.
TQVMapRules::TQVMapRules(const TQVMapRulesClass& RulesClass)
    : TMapRules(RulesClass.GetMapRuleClass()), FRulesClass(&RulesClass) {}

// Validates, works out the format and then appends the rule, in this order, so that a failure in
// the first two steps leaves the list unchanged. The new rule belongs to the collection.
TQVMapRule* TQVMapRules::AddRule(std::string_view FieldName, uint16_t DBType, int32_t DBLengthMin,
                                 int32_t DBLengthMax, int32_t DBScaleMin, int32_t DBScaleMax,
                                 uint16_t FieldType, int32_t FieldLength, int32_t FieldScale,
                                 bool IgnoreErrors, std::string_view Format) {
  std::unique_ptr<EInvalidDBTypeMapping> error = DBTypeInfos().CheckTypeInfo(
      DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax, FieldName.empty());
  if (error) {
    // Callers that set IgnoreInvalidRules must be ready for a null result.
    if (IgnoreInvalidRules) return nullptr;
    // Throws a copy, because the original belongs to the unique_ptr and is destroyed when the
    // function is left.
    throw EInvalidDBTypeMapping(*error);
  }
  // The default format is asked before the item exists, so a failing manager adds nothing.
  TQVMapRule probe(nullptr);
  // GetDefaultFormat reads nothing but the field type of the rule, so the other fields can stay
  // unset.
  probe.FieldType = FieldType;
  std::string format = GetDefaultFormat(probe, Format);
  // The cast relies on the collection having been created with TQVMapRuleClass or a class whose
  // items derive from TQVMapRule.
  auto* rule = static_cast<TQVMapRule*>(Add());
  rule->FieldName = std::string(FieldName);
  rule->DBType = DBType;
  rule->DBLengthMin = DBLengthMin;
  rule->DBLengthMax = DBLengthMax;
  rule->DBScaleMin = DBScaleMin;
  rule->DBScaleMax = DBScaleMax;
  rule->FieldType = FieldType;
  rule->FieldLength = FieldLength;
  rule->FieldScale = FieldScale;
  rule->IgnoreErrors = IgnoreErrors;
  rule->Format = std::move(format);
  return rule;
}

// Types must be equal and known sizes must lie within the inclusive bounds. A column size of -1 is
// unknown and passes: for a rule with length 1 to 10, the lengths 10 and -1 match and 11 doesn't.
bool TQVMapRules::RuleMatches(const TMapRule& Rule, uint16_t DBType, int32_t DBLength,
                              int32_t DBScale) noexcept {
  if (Rule.DBType != DBType) return false;
  if (DBLength != -1 && ((Rule.DBLengthMin != -1 && Rule.DBLengthMin > DBLength) ||
                         (Rule.DBLengthMax != -1 && Rule.DBLengthMax < DBLength)))
    return false;
  if (DBScale != -1 && ((Rule.DBScaleMin != -1 && Rule.DBScaleMin > DBScale) ||
                        (Rule.DBScaleMax != -1 && Rule.DBScaleMax < DBScale)))
    return false;
  return true;
}

TQVMapRule* TQVMapRules::FindRuleByFieldName(std::string_view FieldName, uint16_t DBType,
                                             int32_t DBLength, int32_t DBScale) const {
  // The upper-case key is made when the first rule with a field name turns up, so lists without
  // such rules skip the conversion.
  std::string key;
  bool haveKey = false;
  for (int32_t i = 0; i < Count(); ++i) {
    TQVMapRule* rule = GetItem(i);
    if (rule->FieldName.empty()) continue;
    if (!haveKey) {
      key = AnsiUpperCase(FieldName);
      haveKey = true;
    }
    if (AnsiUpperCase(rule->FieldName) != key) continue;
    // A rule without a type accepts the named field whatever its type and size. Since the first
    // hit wins, such a rule hides more specific ones for the same field that come later in the
    // list.
    if (rule->DBType == 0 || RuleMatches(*rule, DBType, DBLength, DBScale)) return rule;
  }
  return nullptr;
}

TQVMapRule* TQVMapRules::FindRuleByDBType(uint16_t DBType, int32_t DBLength,
                                          int32_t DBScale) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TQVMapRule* rule = GetItem(i);
    // Rules of type 0 are left to the search by name. Without this test a lookup with DBType 0
    // would match them, as RuleMatches compares the types for equality.
    if (rule->DBType != 0 && RuleMatches(*rule, DBType, DBLength, DBScale)) return rule;
  }
  return nullptr;
}

std::string TQVMapRules::GetDefaultFormat(const TQVMapRule& Rule, std::string_view Format) const {
  // A format given by the caller wins, and then the converter manager isn't asked at all.
  // Otherwise date and time field types get the manager's format and other types an empty one.
  if (!Format.empty()) return std::string(Format);
  switch (Rule.FieldType) {
    case fdtDate:
      return FRulesClass->GetConverterManager().GetDateFormat();
    case fdtTime:
      return FRulesClass->GetConverterManager().GetTimeFormat();
    case fdtDateTime:
    case fdtSQLTimeStamp:
    case fdtSQLTimeStampOffset:
      return FRulesClass->GetConverterManager().GetDateTimeFormat();
    default:
      return {};
  }
}

}  // namespace tvx
