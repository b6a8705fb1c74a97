// Connection strings: parameter conversions, the lexer, parsing, assigning by priority and
// writing.
#include "access/QVConnectionString.h"

#include <algorithm>
#include <utility>

#include "core/RtlStrings.h"

namespace tvx {

namespace {

using namespace QVConnectionStringConsts;

[[noreturn]] void ConnectionStringAssert(std::string_view Text, int32_t Line = __builtin_LINE()) {
  throw EAssertionFailed(Format("%s, line %d", {QVConnectionStringUnit, Line}), Text);
}

// Integer and Boolean variant types (2, 3, 11, 16 to 21).
bool IsOrdinalType(TVarType Type) {
  return Type == varSmallint || Type == varInteger || Type == varBoolean ||
         (Type >= varShortInt && Type <= varUInt64);
}

bool IsBlank(char Ch) { return static_cast<unsigned char>(Ch) <= ' '; }

bool IsQuotedText(std::string_view Text) {
  return Text.size() > 1 && Text.front() == '"' && Text.back() == '"';
}

bool ParseBoolean(const std::string& Text) {
  int64_t number = 0;
  if (TryStrToInt64(Text, number)) return number != 0;
  if (SameText(Text, "True")) return true;
  if (SameText(Text, "False")) return false;
  throw EConvertError(SInvalidBoolean, {Text});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TEnumTypeInfo

std::string_view TEnumTypeInfo::GetEnumName(int64_t Ordinal) const {
  if (Ordinal < 0 || Ordinal >= static_cast<int64_t>(Names.size())) return {};
  return Names[static_cast<size_t>(Ordinal)];
}

int32_t TEnumTypeInfo::GetEnumValue(std::string_view Text) const {
  for (size_t i = 0; i < Names.size(); ++i)
    if (SameText(Names[i], Text)) return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// TConnectionStringParam

TConnectionStringParam::TConnectionStringParam(TConnectionStringParamPriority APriority,
                                               std::string_view AName,
                                               std::span<const std::string_view> ASynonyms,
                                               int32_t ACode, uint16_t ADataType,
                                               Variant ADefaultValue, Variant AOmittedValues,
                                               const TEnumTypeInfo* AEnumType,
                                               std::string_view AEnumPrefix)
    : Priority(APriority),
      Name(AName),
      UpperName(UpperCase(AName)),
      Code(ACode),
      DataType(ADataType),
      DefaultValue(std::move(ADefaultValue)),
      OmittedValues(std::move(AOmittedValues)),
      EnumType(AEnumType),
      EnumPrefix(AEnumPrefix) {
  for (std::string_view s : ASynonyms) {
    Synonyms.emplace_back(s);
    UpperSynonyms.push_back(UpperCase(s));
  }
}

bool TConnectionStringParam::IsName(std::string_view UpperText) const {
  if (UpperText == UpperName) return true;
  return std::find(UpperSynonyms.begin(), UpperSynonyms.end(), UpperText) != UpperSynonyms.end();
}

int32_t TConnectionStringParam::GetEnumValue(std::string_view Text) const {
  if (EnumType == nullptr) return -1;
  const int32_t ordinal = EnumType->GetEnumValue(Text);
  if (ordinal >= 0 || EnumPrefix.empty()) return ordinal;
  return EnumType->GetEnumValue(EnumPrefix + std::string(Text));
}

std::string TConnectionStringParam::GetEnumName(int64_t Ordinal) const {
  const std::string_view name = EnumType ? EnumType->GetEnumName(Ordinal) : std::string_view();
  if (name.empty()) throw Exception(SCannotConvertEnum);
  if (!EnumPrefix.empty() && StartsStr(EnumPrefix, name))
    return std::string(name.substr(EnumPrefix.size()));
  return std::string(name);
}

std::string TConnectionStringParam::ValueToText(const Variant& AValue) const {
  const Variant& value = AValue.Deref();
  if (value.IsEmpty()) throw Exception(SValueEmpty);
  if (value.IsNull()) throw Exception(SValueNull);
  if (value.VarType() == varUnknown) throw Exception(SValueUnknown);
  const bool text = value.IsString();
  switch (DataType) {
    case cParamInteger:
      if (text) return value.AsString();
      if (!IsOrdinalType(value.VarType())) throw Exception(SCannotConvertOrdinal);
      if (value.VarType() == varUInt64) return UIntToStr(value.AsUInt64());
      return IntToStr(value.AsInt64());
    case cParamBoolean:
      if (text) return value.AsString();
      if (value.VarType() != varBoolean) throw Exception(SCannotConvertBoolean);
      return value.AsBoolean() ? "True" : "False";
    case cParamString:
      if (text) return value.AsString();
      return value.AsString();
    case cParamEnum:
      if (text) return value.AsString();
      if (!IsOrdinalType(value.VarType()) || value.VarType() == varUInt64)
        throw Exception(SCannotConvertEnum);
      return GetEnumName(value.AsInt64());
    default:
      throw Exception(SUnknownParamType);
  }
}

Variant TConnectionStringParam::TextToValue(const std::string& Text) const {
  switch (DataType) {
    case cParamInteger:
      return Variant(StrToInt(Text));
    case cParamBoolean:
      return Variant(ParseBoolean(Text));
    case cParamString:
      return Variant(Text);
    case cParamEnum: {
      const int32_t ordinal = GetEnumValue(Text);
      return ordinal >= 0 ? Variant(ordinal) : DefaultValue;
    }
    default:
      throw Exception(SUnknownParamType);
  }
}

// ---------------------------------------------------------------------------------------------
// TConnectionStringParser

void TConnectionStringParser::InitParser() {
  TParser::InitParser();
  CommentBegin.clear();
  CommentEnd.clear();
}

bool TConnectionStringParser::IsSymbol(char Ch) const {
  return !IsAlpha(Ch) && !IsNumber(Ch) && Ch != ' ' && Ch != '\t' && Ch != '\r' && Ch != '\n';
}

// ---------------------------------------------------------------------------------------------
// TConnectionStringBuilder: table

TConnectionStringBuilder::~TConnectionStringBuilder() { FreeExtBuilder(); }

void TConnectionStringBuilder::Init(TGetConnectionStringParamMethod GetParamValue,
                                    TSetConnectionStringParamMethod SetParamValue,
                                    TCheckConnectionStringParamDefValueMethod CheckDefValue) {
  FCheckDefValue = std::move(CheckDefValue);
  FGetParamValue = std::move(GetParamValue);
  FSetParamValue = std::move(SetParamValue);
  InitParams();
  if (!FGetParamValue || !FSetParamValue) ConnectionStringAssert(ResText(SMethodsMissing));
}

TConnectionStringParam& TConnectionStringBuilder::AddEnumParam(
    TConnectionStringParamPriority Priority, std::string_view Name,
    std::span<const std::string_view> Synonyms, int32_t Code, uint16_t DataType,
    Variant DefaultValue, const TEnumTypeInfo* EnumType, std::string_view EnumPrefix,
    Variant OmittedValues) {
  auto param = std::make_unique<TConnectionStringParam>(
      Priority, Name, Synonyms, Code, DataType, std::move(DefaultValue), std::move(OmittedValues),
      EnumType, EnumPrefix);
  TConnectionStringParam& result = *param;
  const int32_t index = IndexOfCode(Code);
  if (index >= 0)
    FParams.Put(index, std::move(param));
  else
    FParams.Add(std::move(param));
  return result;
}

TConnectionStringParam& TConnectionStringBuilder::AddParam(
    TConnectionStringParamPriority Priority, std::string_view Name,
    std::span<const std::string_view> Synonyms, int32_t Code, uint16_t DataType,
    Variant DefaultValue, const TEnumTypeInfo* EnumType, std::string_view EnumPrefix) {
  return AddEnumParam(Priority, Name, Synonyms, Code, DataType, std::move(DefaultValue), EnumType,
                      EnumPrefix, Variant::Null());
}

void TConnectionStringBuilder::DeleteParam(int32_t Code) {
  for (int32_t i = 0; i < FParams.Count(); ++i)
    if (FParams[i]->Code == Code) {
      FParams.Delete(i);
      return;
    }
}

int32_t TConnectionStringBuilder::IndexOfCode(int32_t Code) const {
  for (int32_t i = FParams.Count() - 1; i >= 0; --i)
    if (FParams[i]->Code == Code) return i;
  return -1;
}

int32_t TConnectionStringBuilder::IndexOfParamName(std::string_view Name) const {
  const std::string upper = UpperCase(Name);
  for (int32_t i = 0; i < FParams.Count(); ++i)
    if (FParams[i]->IsName(upper)) return i;
  return -1;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByPriorityName(
    TConnectionStringParamPriority Priority, std::string_view Name) const {
  const std::string upper = UpperCase(Name);
  for (int32_t i = 0; i < FParams.Count(); ++i)
    if (FParams[i]->Priority == Priority && FParams[i]->IsName(upper)) return FParams[i];
  return nullptr;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByCode(int32_t Code) const {
  const int32_t index = IndexOfCode(Code);
  if (index >= 0) return FParams[index];
  return FExtBuilder ? FExtBuilder->FindParamByCode(Code) : nullptr;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByName(std::string_view Name) const {
  const int32_t index = IndexOfParamName(Name);
  if (index >= 0) return FParams[index];
  return FExtBuilder ? FExtBuilder->FindParamByName(Name) : nullptr;
}

std::vector<TConnectionStringParam*> TConnectionStringBuilder::GetAllParams() const {
  std::vector<TConnectionStringParam*> all;
  for (const TConnectionStringBuilder* b = this; b != nullptr; b = b->FExtBuilder.get())
    for (int32_t i = 0; i < b->FParams.Count(); ++i) all.push_back(b->FParams[i]);
  return all;
}

// ---------------------------------------------------------------------------------------------
// Values

bool TConnectionStringBuilder::IsParamIgnored(int32_t) const { return false; }

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam& Param) const {
  return FGetParamValue(Param.Code);
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam& Param,
                                             const Variant& Value) {
  FSetParamValue(Param.Code, Value);
}

std::string TConnectionStringBuilder::ValueToText(const TConnectionStringParam& Param,
                                                  const Variant& Value) const {
  std::string text = Param.ValueToText(Value);
  return FEncryptMethod ? FEncryptMethod(Param.Code, text) : text;
}

Variant TConnectionStringBuilder::TextToValue(const TConnectionStringParam& Param,
                                              const std::string& Text) const {
  if (FDecryptMethod) return Param.TextToValue(FDecryptMethod(Param.Code, Text));
  return Param.TextToValue(Text);
}

void TConnectionStringBuilder::ParamParsed(const std::string&, const std::string&, bool) {}

Variant TConnectionStringBuilder::GetDefaultValue(const TConnectionStringParam& Param) const {
  Variant value = Param.DefaultValue;
  if (FCheckDefValue) FCheckDefValue(Param.Code, value);
  return value;
}

bool TConnectionStringBuilder::IsQuoted(std::string_view Text) const { return IsQuotedText(Text); }

std::string TConnectionStringBuilder::QuoteValue(std::string_view Value) const {
  const bool edgeBlank = !Value.empty() && (IsBlank(Value.front()) || IsBlank(Value.back()));
  if (!edgeBlank && Value.find_first_of(GetQuoteChars()) == std::string_view::npos)
    return std::string(Value);
  std::string quoted;
  quoted.reserve(Value.size() + 2);
  quoted += '"';
  for (char c : Value) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

std::string TConnectionStringBuilder::Dequote(std::string_view Value, bool& WasQuoted) const {
  WasQuoted = IsQuotedText(Value);
  if (!WasQuoted) return std::string(Value);
  const std::string_view inner = Value.substr(1, Value.size() - 2);
  std::string result;
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return result;
}

void TConnectionStringBuilder::SetParam(const TConnectionStringParam& Param,
                                        const std::string& Text) {
  try {
    SetParamValue(Param, TextToValue(Param, Text));
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const Exception& E) {
    if (Param.Secret)
      throw EConnectionStringError(DAConsts::SInvalidConnectParamValue, {Param.Name, SSecretValue});
    EConnectionStringError error(DAConsts::SInvalidConnectParamValue, {Param.Name, Text});
    error.Message += "\r\n" + E.Message;
    throw error;
  }
}

void TConnectionStringBuilder::AppendParamText(std::string& Text, std::string_view Name,
                                               std::string_view Value) const {
  std::string pair(Name);
  pair += '=';
  pair += QuoteValue(Value);
  AppendPair(Text, pair);
}

void TConnectionStringBuilder::AppendPair(std::string& Text, std::string_view Pair) {
  if (Pair.empty()) return;
  if (!Text.empty()) Text += ';';
  Text += Pair;
}

void TConnectionStringBuilder::InitDefaults() {
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    const TConnectionStringParam& param = *FParams[i];
    if (IsParamIgnored(param.Code)) continue;
    Variant value = GetDefaultValue(param);
    if (!VarIsNull(value)) SetParamValue(param, value);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

TConnectionStringPairs TConnectionStringBuilder::ParseConnectionString(const std::string& Text,
                                                                       bool AllowDuplicates) {
  auto list = std::make_unique<TStrValueStringList>();
  const std::string text = Trim(Text);
  auto parser = TParser::Create<TConnectionStringParser>(text);
  parser->OmitBlank = false;
  parser->NoInlineComment = true;
  parser->QuotedString = true;

  constexpr int32_t cSemicolon = 17;
  constexpr int32_t cEquals = 19;
  const auto slice = [&](int64_t From, int64_t To) {
    return Trim(
        std::string_view(text).substr(static_cast<size_t>(From), static_cast<size_t>(To - From)));
  };
  int32_t code = -1;
  while (code != lcEnd) {
    // The name: up to the first "=" of the segment.
    const int64_t nameStart = parser->GetCurrPos();
    do {
      code = parser->GetNextCode();
    } while (code != lcEnd && code != cSemicolon && code != cEquals);
    const int64_t nameEnd =
        code == lcEnd ? static_cast<int64_t>(text.size()) : parser->GetPrevPos();
    std::string name = slice(nameStart, nameEnd);
    if (code != cEquals) {
      // A segment without "=": empty ones are skipped; any other is refused without being
      // echoed, since it may be a value whose name was mistyped.
      if (name.empty()) continue;
      throw EConnectionStringError(DAConsts::SConnectParamValueMissing);
    }
    if (name.empty()) throw EConnectionStringError(DAConsts::SConnectParamNameMissing);

    // The value: up to the next ";"; further "=" belong to it.
    const int64_t valueStart = parser->GetCurrPos();
    do {
      code = parser->GetNextCode();
    } while (code != lcEnd && code != cSemicolon);
    const int64_t valueEnd =
        code == lcEnd ? static_cast<int64_t>(text.size()) : parser->GetPrevPos();
    bool wasQuoted = false;
    std::string value = Dequote(slice(valueStart, valueEnd), wasQuoted);
    ParamParsed(name, value, wasQuoted);
    if (!AllowDuplicates && list->IndexOf(name) >= 0)
      throw EConnectionStringError(DAConsts::SConnectParamAddedTwice, {name});
    list->Add(name, value);
  }
  return list;
}

void TConnectionStringBuilder::AssignParams(TStrValueStringList& List) {
  for (int priority = ppHighest; priority >= ppLowest; --priority) {
    int32_t i = 0;
    while (i < List.Count()) {
      const TConnectionStringParam* param = FindParamByPriorityName(
          static_cast<TConnectionStringParamPriority>(priority), List.GetKey(i));
      if (param == nullptr) {
        ++i;
        continue;
      }
      if (!IsParamIgnored(param->Code)) SetParam(*param, List.GetValueFromIndex(i));
      List.Delete(i);
    }
  }
}

void TConnectionStringBuilder::SetConnectionString(const std::string& Text) {
  TConnectionStringPairs list = ParseConnectionString(Text, true);
  AssignParams(*list);
  if (FExtBuilder) FExtBuilder->AssignParams(*list);
  RemoveIgnored(*list);
  if (FExtBuilder) FExtBuilder->RemoveIgnored(*list);
  if (list->Count() > 0)
    throw EConnectionStringError(DAConsts::SConnectParamNameUnknown, {list->GetKey(0)});
}

void TConnectionStringBuilder::SetConnectionStringIfChanged(const std::string& Text) {
  const std::string old = GetConnectionString();
  if (Text == old) return;
  const auto assign = [this](const std::string& AText) {
    if (FExtBuilder) FExtBuilder->InitDefaults();
    InitDefaults();
    SetConnectionString(AText);
  };
  try {
    assign(Text);
  } catch (...) {
    // One restoring pass: should the old text fail as well, the first failure is the one to
    // report, and retrying could not end.
    try {
      if (GetConnectionString() != old) assign(old);
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
    throw;
  }
}

bool TConnectionStringBuilder::IsRemovable(std::string_view, std::string_view) const {
  return false;
}

void TConnectionStringBuilder::RemoveIgnored(TStrValueStringList& List) const {
  for (int32_t i = List.Count() - 1; i >= 0; --i)
    if (IsRemovable(List.GetKey(i), List.GetValueFromIndex(i))) List.Delete(i);
}

// ---------------------------------------------------------------------------------------------
// Writing

void TConnectionStringBuilder::WriteParams(std::string& Text) {
  for (int priority = ppHighest; priority >= ppLowest; --priority)
    for (int32_t i = 0; i < FParams.Count(); ++i) {
      const TConnectionStringParam& param = *FParams[i];
      if (param.Priority == priority && !IsParamIgnored(param.Code)) WriteParam(param, Text);
    }
}

void TConnectionStringBuilder::WriteParam(const TConnectionStringParam& Param, std::string& Text) {
  try {
    const Variant value = GetParamValue(Param);
    if (VarIsNull(value)) return;
    if (Param.DataType != cParamString && value.Deref().IsString() &&
        value.Deref().AsString().empty())
      return;
    const std::string valueText = ValueToText(Param, value);
    const Variant def = GetDefaultValue(Param);
    if (!VarIsNull(def) && valueText == ValueToText(Param, def)) return;
    const Variant& omitted = Param.OmittedValues.Deref();
    if (!omitted.IsNull()) {
      if (omitted.IsArray()) {
        const int32_t low = omitted.ArrayLowBound(1);
        const int32_t high = omitted.ArrayHighBound(1);
        for (int32_t i = low; i <= high; ++i)
          if (valueText == ValueToText(Param, omitted.GetElement({i}))) return;
      } else if (valueText == ValueToText(Param, omitted)) {
        return;
      }
    }
    AppendParamText(Text, Param.Name, valueText);
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const Exception& E) {
    EConnectionStringError error(DAConsts::SConnectParamInternalError, {Param.Name});
    if (!Param.Secret) error.Message += "\r\n" + E.Message;
    throw error;
  }
}

void TConnectionStringBuilder::WriteExtraParams(std::string&) {}

std::string TConnectionStringBuilder::GetConnectionString() {
  std::string text;
  WriteParams(text);
  if (FExtBuilder) FExtBuilder->WriteParams(text);
  WriteExtraParams(text);
  if (FExtBuilder) FExtBuilder->WriteExtraParams(text);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Methods and the extension builder

void TConnectionStringBuilder::SetDecryptMethod(TDecryptEncryptMethod Method) {
  FDecryptMethod = Method;
  if (FExtBuilder) FExtBuilder->SetDecryptMethod(std::move(Method));
}

void TConnectionStringBuilder::SetEncryptMethod(TDecryptEncryptMethod Method) {
  FEncryptMethod = Method;
  if (FExtBuilder) FExtBuilder->SetEncryptMethod(std::move(Method));
}

void TConnectionStringBuilder::SetExtBuilderClass(const TConnectionStringBuilderClass* Class) {
  if (Class != FExtBuilderClass) CreateExtBuilder(Class);
}

void TConnectionStringBuilder::CreateExtBuilder(const TConnectionStringBuilderClass* Class) {
  FreeExtBuilder();
  FExtBuilderClass = Class;
  if (Class == nullptr) return;
  FExtBuilder = Class->Create(FGetParamValue, FSetParamValue);
  FExtBuilder->FCheckDefValue = FCheckDefValue;
  FExtBuilder->SetDecryptMethod(FDecryptMethod);
  FExtBuilder->SetEncryptMethod(FEncryptMethod);
}

void TConnectionStringBuilder::FreeExtBuilder() { FExtBuilder.reset(); }

}  // namespace tvx
