// The ODBC connection-string keys and the splitting of driver connection strings.
#include "odbc/ODBC_ConnectionString.h"

#include "core/RtlStrings.h"

namespace tvx {

namespace {

using namespace ODBCConnectionStringConsts;

// clang-format off
constexpr std::string_view cStringTypesNames[] = {"Default", "Ansi", "Unicode"};
constexpr TEnumTypeInfo cStringTypesType{"TStringTypesMode", cStringTypesNames};

constexpr std::span<const std::string_view> cNoSynonyms{};
constexpr std::string_view cStringTypesSynonyms[] = {"StringTypes"};
constexpr std::string_view cODBCBehaviorSynonyms[] = {"ODBCBehavior"};
constexpr std::string_view cConfigLibrarySynonyms[] = {"ConfigLibrary"};
// clang-format on

bool IsBlankChar(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Reads a value enclosed in Open ... Close from Text at Pos (on the opening character); a
// doubled closing character stands for one. Pos ends after the closing character.
std::string ReadEnclosed(std::string_view Text, size_t& Pos, char Close) {
  std::string Value;
  for (size_t I = Pos + 1; I < Text.size(); ++I) {
    if (Text[I] != Close) {
      Value += Text[I];
      continue;
    }
    if (I + 1 < Text.size() && Text[I + 1] == Close) {
      Value += Close;
      ++I;
      continue;
    }
    Pos = I + 1;
    return Value;
  }
  throw EConnectionStringError(SBraceNotClosed);
}

}  // namespace

bool ODBCBooleanValue(const Variant& AValue, bool Fallback) {
  const Variant& Value = AValue.Deref();
  if (Value.VarType() == varBoolean) return Value.AsBoolean();
  if (Value.IsOrdinal()) return Value.AsInt64() != 0;
  if (!Value.IsString()) return Fallback;
  const std::string Text = Trim(Value.AsString());
  int64_t Number = 0;
  if (TryStrToInt64(Text, Number)) return Number != 0;
  if (SameText(Text, "True")) return true;
  if (SameText(Text, "False")) return false;
  return Fallback;
}

void TODBCConnectionStringBuilder::InitParams() {
  // clang-format off
  AddParam(ppNormal, "DRIVER", cNoSynonyms, prDriver, cParamString, Variant(""));
  AddParam(ppNormal, "DSN", cNoSynonyms, prDSN, cParamString, Variant(""));
  AddParam(ppNormal, "FILEDSN", cNoSynonyms, prFileDSN, cParamString, Variant(""));
  AddParam(ppNormal, "SAVEFILE", cNoSynonyms, prSaveFile, cParamString, Variant(""));
  AddParam(ppNormal, "Description", cNoSynonyms, prDescription, cParamString, Variant::Null());
  AddParam(ppNormal, "AllowNullStringsInMetadata", cNoSynonyms, prAllowNullStringsInMetadata, cParamBoolean, Variant(true));
  AddParam(ppNormal, "EmptyStringsAsNullInMetadata", cNoSynonyms, prEmptyStringsAsNullInMetadata, cParamBoolean, Variant(false));
  AddParam(ppNormal, "RegionalNumberSettings", cNoSynonyms, prRegionalNumberSettings, cParamBoolean, Variant(false));
  AddParam(ppNormal, "RegionalDateTimeSettings", cNoSynonyms, prRegionalDateTimeSettings, cParamBoolean, Variant(false));
  AddParam(ppNormal, "String Types", cStringTypesSynonyms, prStringTypes, cParamEnum, Variant(int32_t(stmDefault)), &cStringTypesType, "stm");
  AddParam(ppHighest, "ODBC Behavior", cODBCBehaviorSynonyms, prODBCBehavior, cParamInteger, Variant(int32_t(0)));
  AddParam(ppHighest, "Config Library", cConfigLibrarySynonyms, prConfigLibrary, cParamString, Variant::Null());
  // clang-format on
}

void TODBCConnectionStringBuilder::SetConnectionString(const std::string& Text) {
  FUnknownDropped = false;
  TConnectionStringBuilder::SetConnectionString(Text);
}

bool TODBCConnectionStringBuilder::IsRemovable(std::string_view, std::string_view) const {
  // Called for the pairs that no parameter took: unknown keywords.
  FUnknownDropped = true;
  return true;
}

TODBCConnectionKeys TODBCConnectionStringBuilder::SplitConnectionKeys(std::string_view Text) const {
  TODBCConnectionKeys Keys;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    while (Pos < Text.size() && (IsBlankChar(Text[Pos]) || Text[Pos] == ';')) ++Pos;
    if (Pos >= Text.size()) break;
    // The name: up to "=".
    size_t NameEnd = Text.find_first_of("=;", Pos);
    if (NameEnd == std::string_view::npos || Text[NameEnd] == ';')
      throw EConnectionStringError(DAConsts::SConnectParamValueMissing);
    const std::string Name = Trim(Text.substr(Pos, NameEnd - Pos));
    if (Name.empty()) throw EConnectionStringError(DAConsts::SConnectParamNameMissing);
    Pos = NameEnd + 1;
    while (Pos < Text.size() && IsBlankChar(Text[Pos])) ++Pos;
    // The value: braced, quoted, or up to the next ";".
    std::string Value;
    if (Pos < Text.size() && (Text[Pos] == '{' || Text[Pos] == '"')) {
      Value = ReadEnclosed(Text, Pos, Text[Pos] == '{' ? '}' : '"');
      while (Pos < Text.size() && IsBlankChar(Text[Pos])) ++Pos;
      if (Pos < Text.size() && Text[Pos] != ';') throw EConnectionStringError(STextAfterValue);
    } else {
      size_t End = Text.find(';', Pos);
      if (End == std::string_view::npos) End = Text.size();
      Value = Trim(Text.substr(Pos, End - Pos));
      Pos = End;
    }
    // A key with an empty value is dropped: it does not clear an earlier value.
    if (Value.empty()) continue;
    if (SameText(Name, "DSN")) {
      Keys.DSN = Value;
      continue;
    }
    if (SameText(Name, "FILEDSN")) {
      Keys.FileDSN = Value;
      continue;
    }
    if (SameText(Name, "SAVEFILE")) {
      Keys.SaveFile = Value;
      continue;
    }
    if (SameText(Name, "DRIVER")) Keys.Driver = Value;
    AppendParamText(Keys.Rest, Name, Value);
  }
  return Keys;
}

}  // namespace tvx
