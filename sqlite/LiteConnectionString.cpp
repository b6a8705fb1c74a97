// The SQLite connection-string keys.
#include "sqlite/LiteConnectionString.h"

#include "core/RtlStrings.h"
#include "sqlite/LiteCall.h"
#include "sqlite/LiteClasses.h"

namespace tvx {

namespace {

// clang-format off
constexpr std::string_view cConnectModeNames[] = {"cmDefault", "cmReadWrite", "cmReadOnly"};
constexpr std::string_view cJournalModeNames[] = {"jmDelete", "jmTruncate", "jmPersist", "jmMemory", "jmWAL", "jmOff", "jmDefault"};
constexpr std::string_view cLockingModeNames[] = {"lmNormal", "lmExclusive"};
constexpr std::string_view cSynchronousNames[] = {"smOff", "smNormal", "smFull", "smExtra"};
constexpr std::string_view cAlgorithmNames[] = {"leTripleDES", "leBlowfish", "leAES128", "leAES192", "leAES256", "leCast128", "leRC4", "leDefault"};

constexpr TEnumTypeInfo cConnectModeType{"TConnectMode", cConnectModeNames};
constexpr TEnumTypeInfo cJournalModeType{"TJournalMode", cJournalModeNames};
constexpr TEnumTypeInfo cLockingModeType{"TLockingMode", cLockingModeNames};
constexpr TEnumTypeInfo cSynchronousType{"TSynchronous", cSynchronousNames};
constexpr TEnumTypeInfo cAlgorithmType{"TLiteEncryptionAlgorithm", cAlgorithmNames};

constexpr std::string_view cDatabaseSynonyms[] = {"Data Source"};
constexpr std::string_view cKeySynonyms[] = {"EncryptionKey", "Password", "PWD"};
constexpr std::string_view cAlgorithmSynonyms[] = {"EncryptionAlgorithm"};
constexpr std::string_view cForceCreateSynonyms[] = {"ForceCreateDatabase"};
constexpr std::string_view cClientLibrarySynonyms[] = {"ClientLibrary"};
constexpr std::string_view cUnknownAsStringSynonyms[] = {"UnknownAsString"};
constexpr std::string_view cExtensionListSynonyms[] = {"ExtensionList", "extension_list"};
constexpr std::string_view cIntegerAsBigIntSynonyms[] = {"IntegerAsBigInt"};
constexpr std::string_view cRealAsDoubleSynonyms[] = {"RealAsDouble"};
constexpr std::string_view cUserSynonyms[] = {"UserID", "UID", "User", "User Name", "UserName"};
constexpr std::string_view cSharedCacheSynonyms[] = {"EnableSharedCache"};
constexpr std::string_view cConnectModeSynonyms[] = {"ConnectMode"};
constexpr std::string_view cJournalModeSynonyms[] = {"JournalMode"};
constexpr std::string_view cLockingModeSynonyms[] = {"LockingMode"};
// clang-format on

constexpr std::span<const std::string_view> cNoSynonyms{};

}  // namespace

void TLiteConnectionStringBuilder::InitParams() {
  TQVConnectionStringBuilder::InitParams();
  // clang-format off
  AddParam(ppHighest, "Direct", cNoSynonyms, prDirect, cParamBoolean, Variant(true));
  AddParam(ppNormal, "Database", cDatabaseSynonyms, prDatabase, cParamString, Variant(""));
  AddParam(ppNormal, "Encryption Key", cKeySynonyms, prEncryptionKey, cParamString, Variant("")).Secret = true;
  AddParam(ppNormal, "Encryption Algorithm", cAlgorithmSynonyms, prEncryptionAlgorithm, cParamEnum, Variant(int32_t(leDefault)), &cAlgorithmType, "le");
  AddParam(ppNormal, "Force Create Database", cForceCreateSynonyms, prForceCreateDatabase, cParamBoolean, Variant(false));
  AddParam(ppNormal, "Client Library", cClientLibrarySynonyms, prClientLibrary, cParamString, Variant(""));
  AddParam(ppNormal, "Unknown As String", cUnknownAsStringSynonyms, prUnknownAsString, cParamBoolean, Variant(true));
  AddParam(ppNormal, "Extension List", cExtensionListSynonyms, prExtensionList, cParamString, Variant(""));
  AddParam(ppNormal, "Integer As BigInt", cIntegerAsBigIntSynonyms, prIntegerAsBigInt, cParamBoolean, Variant(false));
  AddParam(ppNormal, "Real As Double", cRealAsDoubleSynonyms, prRealAsDouble, cParamBoolean, Variant(true));
  AddParam(ppNormal, "User ID", cUserSynonyms, prUsername, cParamString, Variant::Null());
  AddParam(ppNormal, "Enable Shared Cache", cSharedCacheSynonyms, prEnableSharedCache, cParamBoolean, Variant(true));
  AddParam(ppNormal, "Connect Mode", cConnectModeSynonyms, prConnectMode, cParamEnum, Variant(int32_t(cmDefault)), &cConnectModeType, "cm");
  AddParam(ppNormal, "Journal Mode", cJournalModeSynonyms, prJournalMode, cParamEnum, Variant(int32_t(jmDefault)), &cJournalModeType, "jm");
  AddParam(ppNormal, "Locking Mode", cLockingModeSynonyms, prLockingMode, cParamEnum, Variant(int32_t(lmNormal)), &cLockingModeType, "lm");
  AddParam(ppNormal, "Synchronous", cNoSynonyms, prSynchronous, cParamEnum, Variant(int32_t(smNormal)), &cSynchronousType, "sm");
  // clang-format on
}

bool TLiteConnectionStringBuilder::IsParamIgnored(int32_t Code) const {
  return Code == prUsername || TQVConnectionStringBuilder::IsParamIgnored(Code);
}

std::string TLiteConnectionStringBuilder::ValueToText(const TConnectionStringParam& Param,
                                                      const Variant& Value) const {
  if (Param.Code == prEncryptionAlgorithm) {
    const int32_t ordinal = Value.AsInteger();
    if (ordinal >= 0 && ordinal <= leDefault)
      return std::string(LiteEncryptionAlgorithmNames[ordinal]);
  }
  return TQVConnectionStringBuilder::ValueToText(Param, Value);
}

Variant TLiteConnectionStringBuilder::TextToValue(const TConnectionStringParam& Param,
                                                  const std::string& Text) const {
  if (Param.Code == prEncryptionAlgorithm) {
    const std::string upper = UpperCase(Text);
    for (int32_t i = 0; i <= leDefault; ++i)
      if (UpperCase(LiteEncryptionAlgorithmNames[i]) == upper) return Variant(i);
    return Variant(int32_t(leDefault));
  }
  return TQVConnectionStringBuilder::TextToValue(Param, Text);
}

}  // namespace tvx
