// Connection strings: the parameter table (TConnectionStringParam), the builder that reads a
// text into its owner's settings and writes them back, and the lexer it reads with.
//
// Syntax: Name=Value pairs separated by ";". Names match without regard to ASCII case and may
// have synonyms. A value in double quotes may hold ";" and "="; two double quotes inside stand
// for one. Name and value are taken as written (slices of the text between the separators),
// trimmed; the text between a value's quotes is kept as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessTypes.h"
#include "core/QVTypes.h"
#include "core/Rtl.h"
#include "core/Variant.h"
#include "memdata/QVParser.h"

namespace tvx {

TVX_DECLARE_EXCEPTION(EConnectionStringError, Exception);

namespace DAConsts {
// clang-format off
inline constexpr TResString SConnectParamNameMissing{"daconsts.sconnectparamnamemissing", "Connection parameter name missing"};
inline constexpr TResString SConnectParamValueMissing{"daconsts.sconnectparamvaluemissing", "Connection parameter value missing"};
inline constexpr TResString SConnectParamAddedTwice{"daconsts.sconnectparamaddedtwice", "Connection parameter can't be added twice: %s"};
inline constexpr TResString SConnectParamNameUnknown{"daconsts.sconnectparamnameunknown", "Connection parameter name is unknown: %s"};
inline constexpr TResString SInvalidConnectParamValue{"daconsts.sinvalidconnectparamvalue", "Invalid connection parameter or value:\r\n  %s=%s"};
inline constexpr TResString SConnectParamInternalError{"daconsts.sconnectparaminternalerror", "Internal error\r\nConnection parameter: %s"};
// clang-format on
}  // namespace DAConsts

namespace QVConnectionStringConsts {
// clang-format off
inline constexpr TResString SValueEmpty{"qvconnectionstring.svalueempty", "Value can't be Empty"};
inline constexpr TResString SValueNull{"qvconnectionstring.svaluenull", "Value can't be Null"};
inline constexpr TResString SValueUnknown{"qvconnectionstring.svalueunknown", "Value can't be Unknown"};
inline constexpr TResString SCannotConvertOrdinal{"qvconnectionstring.scannotconvertordinal", "Could not convert into ordinal value"};
inline constexpr TResString SCannotConvertBoolean{"qvconnectionstring.scannotconvertboolean", "Could not convert into boolean value"};
inline constexpr TResString SCannotConvertEnum{"qvconnectionstring.scannotconvertenum", "Could not convert into enumeration"};
inline constexpr TResString SUnknownParamType{"qvconnectionstring.sunknownparamtype", "Unknown parameter type"};
inline constexpr TResString SInvalidBoolean{"qvconnectionstring.sinvalidboolean", "'%s' is not a valid boolean value"};
inline constexpr TResString SMethodsMissing{"qvconnectionstring.smethodsmissing", "Get and set methods must be assigned"};
// The value shown in place of a protected one.
inline constexpr std::string_view SSecretValue = "***";
// clang-format on
}  // namespace QVConnectionStringConsts

// The source unit that the builder's assertions name.
inline constexpr std::string_view QVConnectionStringUnit = "QVConnectionString";

enum TConnectionStringParamPriotity : uint8_t { ppLowest, ppLow, ppNormal, ppHigh, ppHighest };
using TConnectionStringParamPriority = TConnectionStringParamPriotity;

// Value kinds of a parameter (DataType).
inline constexpr uint16_t cParamInteger = varInteger;  // 3
inline constexpr uint16_t cParamBoolean = varBoolean;  // 11
inline constexpr uint16_t cParamString = varString;    // 256
inline constexpr uint16_t cParamEnum = 511;

// An enumeration type: its name and its value names by ordinal.
struct TEnumTypeInfo {
  std::string_view Name;
  std::span<const std::string_view> Names;

  // The value name of Ordinal; "" outside the type.
  std::string_view GetEnumName(int64_t Ordinal) const;
  // The ordinal of a value name (ASCII case ignored), -1 when none.
  int32_t GetEnumValue(std::string_view Text) const;
};

// One parameter of a builder's table.
class TConnectionStringParam {
 public:
  TConnectionStringParam(TConnectionStringParamPriority APriority, std::string_view AName,
                         std::span<const std::string_view> ASynonyms, int32_t ACode,
                         uint16_t ADataType, Variant ADefaultValue, Variant AOmittedValues,
                         const TEnumTypeInfo* AEnumType, std::string_view AEnumPrefix);

  // UpperText is UpperName or one of UpperSynonyms (the caller upper-cases).
  bool IsName(std::string_view UpperText) const;

  // Enumeration parameters: the ordinal of Text (as written, then with EnumPrefix in front),
  // -1 when neither is a value name; the value name of an ordinal without EnumPrefix.
  int32_t GetEnumValue(std::string_view Text) const;
  std::string GetEnumName(int64_t Ordinal) const;

  // The conversions of the value kinds.
  std::string ValueToText(const Variant& Value) const;
  Variant TextToValue(const std::string& Text) const;

  TConnectionStringParamPriority Priority;
  std::string Name;
  std::string UpperName;
  std::vector<std::string> Synonyms;
  std::vector<std::string> UpperSynonyms;
  int32_t Code;
  uint16_t DataType;
  Variant DefaultValue;
  Variant OmittedValues;
  const TEnumTypeInfo* EnumType;
  std::string EnumPrefix;
  // A protected value (a password, a key): messages show "***" in its place and never carry
  // the text of a failure that may echo it.
  bool Secret = false;
};

// The lexer of connection strings: the double quote is the only string quote, there are no
// comments (a value may hold "//" and "/*"), and any other byte reads as a symbol, so a value
// may hold control characters.
class TConnectionStringParser : public TParser {
 public:
  explicit TConnectionStringParser(std::string AText) : TParser(std::move(AText)) {}
  void InitParser() override;
  bool IsStringQuote(char Ch) const override { return Ch == '"'; }
  bool IsSymbol(char Ch) const override;
};

using TGetConnectionStringParamMethod = std::function<Variant(int32_t PropCode)>;
using TSetConnectionStringParamMethod =
    std::function<void(int32_t PropCode, const Variant& PropValue)>;
using TCheckConnectionStringParamDefValueMethod =
    std::function<void(int32_t PropCode, Variant& DefValue)>;
using TDecryptEncryptMethod = std::function<std::string(int32_t Code, const std::string& Value)>;

class TConnectionStringBuilder;

// The class of a builder; one static instance per class.
struct TConnectionStringBuilderClass {
  virtual ~TConnectionStringBuilderClass() = default;
  virtual std::unique_ptr<TConnectionStringBuilder> Create(
      TGetConnectionStringParamMethod GetParamValue,
      TSetConnectionStringParamMethod SetParamValue) const = 0;
};

// The parsed pairs of a connection string, in order.
using TConnectionStringPairs = std::unique_ptr<TStrValueStringList>;

// Reads and writes connection strings against a table of parameters. The builder keeps no
// values: every read and write goes through the owner's get and set methods by property id.
class TConnectionStringBuilder {
 public:
  // A builder of class T (T's constructor takes no arguments), its table filled by InitParams.
  // Both methods are required (an assertion otherwise).
  template <typename T>
  static std::unique_ptr<T> Create(TGetConnectionStringParamMethod GetParamValue,
                                   TSetConnectionStringParamMethod SetParamValue) {
    return CreateWithCheck<T>(std::move(GetParamValue), std::move(SetParamValue), nullptr);
  }
  template <typename T>
  static std::unique_ptr<T> CreateWithCheck(
      TGetConnectionStringParamMethod GetParamValue, TSetConnectionStringParamMethod SetParamValue,
      TCheckConnectionStringParamDefValueMethod CheckDefValue) {
    std::unique_ptr<T> builder(new T());
    static_cast<TConnectionStringBuilder*>(builder.get())
        ->Init(std::move(GetParamValue), std::move(SetParamValue), std::move(CheckDefValue));
    return builder;
  }

  virtual ~TConnectionStringBuilder();
  TConnectionStringBuilder(const TConnectionStringBuilder&) = delete;
  TConnectionStringBuilder& operator=(const TConnectionStringBuilder&) = delete;

  // The table. AddParam replaces the last parameter with the same Code in its place, or
  // appends; it answers the parameter so the caller can mark it Secret.
  TConnectionStringParam& AddParam(TConnectionStringParamPriority Priority, std::string_view Name,
                                   std::span<const std::string_view> Synonyms, int32_t Code,
                                   uint16_t DataType, Variant DefaultValue,
                                   const TEnumTypeInfo* EnumType = nullptr,
                                   std::string_view EnumPrefix = {});
  TConnectionStringParam& AddEnumParam(TConnectionStringParamPriority Priority,
                                       std::string_view Name,
                                       std::span<const std::string_view> Synonyms, int32_t Code,
                                       uint16_t DataType, Variant DefaultValue,
                                       const TEnumTypeInfo* EnumType, std::string_view EnumPrefix,
                                       Variant OmittedValues);
  void DeleteParam(int32_t Code);
  TConnectionStringParam* GetParam(int32_t Index) const { return FParams.Items(Index); }
  int32_t GetParamCount() const { return FParams.Count(); }

  // Lookups. IndexOfCode: the last match; IndexOfParamName and FindParamByPriorityName: the
  // first. FindParamByCode and FindParamByName look here, then in the extension builder.
  int32_t IndexOfCode(int32_t Code) const;
  int32_t IndexOfParamName(std::string_view Name) const;
  TConnectionStringParam* FindParamByPriorityName(TConnectionStringParamPriority Priority,
                                                  std::string_view Name) const;
  TConnectionStringParam* FindParamByCode(int32_t Code) const;
  TConnectionStringParam* FindParamByName(std::string_view Name) const;
  // This builder's parameters followed by the extension builder's (not owned).
  std::vector<TConnectionStringParam*> GetAllParams() const;

  virtual bool IsParamIgnored(int32_t Code) const;
  virtual Variant GetParamValue(const TConnectionStringParam& Param) const;
  virtual void SetParamValue(const TConnectionStringParam& Param, const Variant& Value);
  // Param's conversion, then EncryptMethod when set.
  virtual std::string ValueToText(const TConnectionStringParam& Param, const Variant& Value) const;
  // DecryptMethod when set, then Param's conversion.
  virtual Variant TextToValue(const TConnectionStringParam& Param, const std::string& Text) const;
  virtual void ParamParsed(const std::string& Name, const std::string& Value, bool WasQuoted);
  // DefaultValue, adjusted by CheckDefValue when set.
  virtual Variant GetDefaultValue(const TConnectionStringParam& Param) const;

  // Quoting of values.
  virtual bool IsQuoted(std::string_view Text) const;
  virtual std::string_view GetQuoteChars() const { return "\";="; }
  // Value in double quotes (inner quotes doubled) when it holds a quote character or starts
  // or ends with a blank (any character up to ' '); otherwise unchanged.
  std::string QuoteValue(std::string_view Value) const;
  // The text between the quotes, doubled quotes made single, when Value is quoted.
  virtual std::string Dequote(std::string_view Value, bool& WasQuoted) const;

  // TextToValue, then SetParamValue. A failure other than EConnectionStringError becomes
  // EConnectionStringError "Invalid connection parameter or value: Name=Text" and the failure's
  // message; for a Secret parameter "***" and no message.
  virtual void SetParam(const TConnectionStringParam& Param, const std::string& Text);
  void AppendParamText(std::string& Text, std::string_view Name, std::string_view Value) const;
  static void AppendPair(std::string& Text, std::string_view Pair);

  // Every parameter's default (not Null) given to the owner, in list order.
  virtual void InitDefaults();

  // Pairs by priority, highest first; the later of two equal names wins. An unknown name
  // raises after the known ones are set (nothing is rolled back).
  virtual void SetConnectionString(const std::string& Text);
  // As SetConnectionString after InitDefaults when Text differs from the current text; a
  // failure restores the previous settings and passes on.
  void SetConnectionStringIfChanged(const std::string& Text);
  std::string GetConnectionString();

  virtual bool IsRemovable(std::string_view Name, std::string_view Value) const;
  void RemoveIgnored(TStrValueStringList& List) const;

  void SetDecryptMethod(TDecryptEncryptMethod Method);
  void SetEncryptMethod(TDecryptEncryptMethod Method);
  const TConnectionStringBuilderClass* GetExtBuilderClass() const { return FExtBuilderClass; }
  void SetExtBuilderClass(const TConnectionStringBuilderClass* Class);
  virtual void CreateExtBuilder(const TConnectionStringBuilderClass* Class);
  virtual void FreeExtBuilder();
  TConnectionStringBuilder* GetExtBuilder() const { return FExtBuilder.get(); }

  // The pairs of Text. Without AllowDuplicates a name given twice raises.
  TConnectionStringPairs ParseConnectionString(const std::string& Text, bool AllowDuplicates);

 protected:
  TConnectionStringBuilder() = default;

  // Registers the parameters.
  virtual void InitParams() = 0;
  virtual void WriteParam(const TConnectionStringParam& Param, std::string& Text);
  virtual void WriteExtraParams(std::string& Text);

  TQVObjectList<TConnectionStringParam> FParams;

 private:
  void Init(TGetConnectionStringParamMethod GetParamValue,
            TSetConnectionStringParamMethod SetParamValue,
            TCheckConnectionStringParamDefValueMethod CheckDefValue);
  void AssignParams(TStrValueStringList& List);
  void WriteParams(std::string& Text);

  TGetConnectionStringParamMethod FGetParamValue;
  TSetConnectionStringParamMethod FSetParamValue;
  TCheckConnectionStringParamDefValueMethod FCheckDefValue;
  TDecryptEncryptMethod FDecryptMethod;
  TDecryptEncryptMethod FEncryptMethod;
  const TConnectionStringBuilderClass* FExtBuilderClass = nullptr;
  std::unique_ptr<TConnectionStringBuilder> FExtBuilder;
};

// The class of builder T.
template <typename T>
struct TConnectionStringBuilderClassOf final : TConnectionStringBuilderClass {
  std::unique_ptr<TConnectionStringBuilder> Create(
      TGetConnectionStringParamMethod GetParamValue,
      TSetConnectionStringParamMethod SetParamValue) const override {
    return TConnectionStringBuilder::Create<T>(std::move(GetParamValue), std::move(SetParamValue));
  }
  static const TConnectionStringBuilderClassOf& Instance() {
    static const TConnectionStringBuilderClassOf instance;
    return instance;
  }
};

// The base of the providers' builders: registers nothing itself and ignores the code -8.
class TQVConnectionStringBuilder : public TConnectionStringBuilder {
 public:
  bool IsParamIgnored(int32_t Code) const override { return Code == -8; }

 protected:
  void InitParams() override {}
};

}  // namespace tvx
