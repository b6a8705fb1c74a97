// The ODBC connection-string keys (TODBCConnectionStringBuilder) and the splitting of a driver
// connection string into its DRIVER, DSN, FILEDSN and SAVEFILE keys and the rest.
//
// ODBC texts may brace a value: "{" opens it and the next "}" not doubled closes it, so ";" and
// "=" may stand inside and "}}" stands for "}". The builder itself writes and reads values in
// double quotes (inner quotes doubled), which it also puts around values holding a brace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "access/QVConnectionString.h"

namespace tvx {

// clang-format off
inline constexpr int32_t prDriver = 10001;
inline constexpr int32_t prDSN = 10002;
inline constexpr int32_t prFileDSN = 10003;
inline constexpr int32_t prSaveFile = 10004;
inline constexpr int32_t prDescription = 10006;
inline constexpr int32_t prReadOnly = 10007;
inline constexpr int32_t prAllowNullStringsInMetadata = 10009;
inline constexpr int32_t prEmptyStringsAsNullInMetadata = 10010;
inline constexpr int32_t prForeignKeysEnabled = 10011;
inline constexpr int32_t prRegionalNumberSettings = 10012;
inline constexpr int32_t prRegionalDateTimeSettings = 10013;
inline constexpr int32_t prODBCFetchRows = 10015;
inline constexpr int32_t prStringTypes = 10018;
inline constexpr int32_t prODBCBehavior = 10019;
inline constexpr int32_t prConfigLibrary = 10020;
// clang-format on

// "String Types": how text columns map to field types.
enum TStringTypesMode : uint8_t { stmDefault, stmAnsi, stmUnicode };

namespace ODBCConnectionStringConsts {
// clang-format off
inline constexpr TResString SBraceNotClosed{"odbc_connectionstring.sbracenotclosed", "Connection parameter value has no closing brace"};
inline constexpr TResString STextAfterValue{"odbc_connectionstring.stextaftervalue", "Connection parameter value is followed by text"};
// clang-format on
}  // namespace ODBCConnectionStringConsts

// The four keys a driver connection string is split into and the rest as builder text.
struct TODBCConnectionKeys {
  std::string Driver, DSN, FileDSN, SaveFile;
  std::string Rest;
};

class TODBCConnectionStringBuilder : public TConnectionStringBuilder {
 public:
  // Unknown keywords are dropped, not raised; UnknownDropped tells whether the last assignment
  // dropped one.
  void SetConnectionString(const std::string& Text) override;
  bool UnknownDropped() const noexcept { return FUnknownDropped; }
  bool IsRemovable(std::string_view Name, std::string_view Value) const override;
  std::string_view GetQuoteChars() const override { return "\";={}"; }

  // Splits Text by ODBC's rules: keys without regard to case; pairs with an empty value
  // dropped; DRIVER returned and kept; DSN, FILEDSN and SAVEFILE returned and taken out;
  // braced values unbraced. Rest is the kept pairs written with this builder's quoting. A
  // malformed text raises EConnectionStringError.
  TODBCConnectionKeys SplitConnectionKeys(std::string_view Text) const;

 protected:
  void InitParams() override;

 private:
  mutable bool FUnknownDropped = false;
};

// The class of an ODBC builder: its builders take the connection's default check as well.
struct TODBCConnectionStringBuilderClass {
  virtual ~TODBCConnectionStringBuilderClass() = default;
  virtual std::unique_ptr<TODBCConnectionStringBuilder> Create(
      TGetConnectionStringParamMethod GetParamValue, TSetConnectionStringParamMethod SetParamValue,
      TCheckConnectionStringParamDefValueMethod CheckDefValue) const = 0;
};

template <typename T>
struct TODBCConnectionStringBuilderClassOf final : TODBCConnectionStringBuilderClass {
  std::unique_ptr<TODBCConnectionStringBuilder> Create(
      TGetConnectionStringParamMethod GetParamValue, TSetConnectionStringParamMethod SetParamValue,
      TCheckConnectionStringParamDefValueMethod CheckDefValue) const override {
    return TConnectionStringBuilder::CreateWithCheck<T>(
        std::move(GetParamValue), std::move(SetParamValue), std::move(CheckDefValue));
  }
  static const TODBCConnectionStringBuilderClassOf& Instance() {
    static const TODBCConnectionStringBuilderClassOf instance;
    return instance;
  }
};

// Reads a connection-string Boolean: "True"/"False" in any case or a number; Fallback for any
// other value.
bool ODBCBooleanValue(const Variant& Value, bool Fallback);

}  // namespace tvx
