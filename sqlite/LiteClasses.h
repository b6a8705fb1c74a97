// The SQLite connection's settings by property id, its text encoding towards the engine and
// identifier quoting; the SQL dialect TSQLiteInfo; the value texts (TSQLiteTypes and the unit's
// conversions of declared types, date and time texts, fractions and zone offsets).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessConnection.h"
#include "access/QVAccessSQLInfo.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "memdata/MemDataTypes.h"
#include "sqlite/LiteCall.h"
#include "sqlite/LiteConnectionLink.h"

namespace tvx {

// clang-format off
inline constexpr int32_t prClientLibrary = 1002;
inline constexpr int32_t prEncryptionKey = 1004;
inline constexpr int32_t prAnsiTextEncoding = 1005;
inline constexpr int32_t prEnableSharedCache = 1006;
inline constexpr int32_t prBusyTimeout = 1007;
inline constexpr int32_t prReadUncommitted = 1008;
inline constexpr int32_t prUniNoCaseCollation = 1010;
inline constexpr int32_t prForeignKeys = 1013;
inline constexpr int32_t prDirect = 1014;
inline constexpr int32_t prForceCreateDatabase = 1015;
inline constexpr int32_t prEncryptionAlgorithm = 1016;
inline constexpr int32_t prUnixJulianDateTime = 1018;
inline constexpr int32_t prEnableLoadExtension = 1019;
inline constexpr int32_t prConnectMode = 1020;
inline constexpr int32_t prUnknownAsString = 1022;
inline constexpr int32_t prLockingMode = 1025;
inline constexpr int32_t prSynchronous = 1026;
inline constexpr int32_t prJournalMode = 1027;
inline constexpr int32_t prIntegerAsBigInt = 1028;
inline constexpr int32_t prExtensionList = 1029;
inline constexpr int32_t prRealAsDouble = 1035;
// clang-format on

// ---------------------------------------------------------------------------------------------
// The dialect: square-bracket quoting, any of '"', '[' and '`' opening or closing a quoted
// name, and qualified names whose first part is the database.

class TSQLiteInfo : public TSQLInfo {
 public:
  static Owned<TSQLiteInfo> Create(const TParserClass* ParserClass) {
    return Constructed(new TSQLiteInfo(ParserClass));
  }
  const char* ClassName() const noexcept override { return "TSQLiteInfo"; }

  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  TIdentCase IdentCase() const override { return icMixed; }
  bool ParamQuoteAllowed() const override { return false; }
  bool IsQuoted(std::string_view Value) const override;
  // Nothing escapes ']' inside brackets, so a name holding one takes the double-quoted form.
  std::string Quote(std::string_view Value, char Left, char Right) const override;
  // The closing quote decides: "..." and `...` make a doubled quote single, [...] escapes
  // nothing.
  using TSQLInfo::UnQuote;
  std::string UnQuote(std::string_view Value) const override;
  // Also true for the engine's keywords: generated statements name columns such as "order".
  bool QuotesNeeded(std::string_view Value) const override;
  // "db.t": name t, catalog db, no schema.
  void SplitObjectName(std::string_view Name, TSQLObjectInfo& Info) const override;
  // Each table's full name is the name as written; its table name the object-name part.
  void ParseTablesInfo(std::string_view SQL, TQVTablesInfo& TablesInfo) const override;

 protected:
  explicit TSQLiteInfo(const TParserClass* ParserClass) : TSQLInfo(ParserClass) {}
};

// The process-wide dialect object (no parser class), for code without a connection.
TSQLiteInfo& LiteSQLInfo();

// ---------------------------------------------------------------------------------------------
// The connection

class TSQLiteTypes;
class TSQLiteCommand;
class TSQLiteFunctionManager;
class TSQLiteCollationManager;

// The SQLite provider's connection: opening and closing the database, the pragmas of its
// options and the engine's result codes as ESQLiteError. It names the SQLite command, record
// set, transaction, loader and metadata classes.
class TSQLiteConnection : public TQVConnection {
 public:
  const char* ClassName() const noexcept override { return "TSQLiteConnection"; }

  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;

  virtual int32_t GetMaxCharLength() const { return UseUnicode ? 1 : 4; }
  // Loads the binding table as the connect does (no database is opened).
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  // The base settings, the eleven fields, the source's entry points (handle cleared) and the
  // three modes.
  void Assign(const TQVConnection& Source) override;

  const TQVCommandClass& GetCommandClass() const override;
  const TQVTransactionClass& GetTransactionClass() const override;
  // TSQLiteRecordSet (LiteRecordSet.cpp).
  const TQVRecordSetClass& GetRecordSetClass() const override;
  // TSQLiteLoader (LiteBackup.cpp) and TSQLiteMetaData (LiteMetaData.cpp).
  const TQVLoaderClass& GetLoaderClass() const override;
  const TQVMetaDataClass& GetMetaDataClass() const override;

  void Connect(const std::string& ConnectString) override;
  // Finalizes the statements of this connection's commands first; when the close still
  // fails, the handle stays open (Connected) and the failure is raised.
  void Disconnect() override;
  void Ping() override;
  void AssignConnect(TQVConnection* Source) override;

  // Raises ESQLiteError (through the error hook) for any code but SQLITE_OK.
  void Check(int32_t ResultCode) {
    if (ResultCode != 0) [[unlikely]]
      RaiseCheck(ResultCode);
  }
  [[noreturn, gnu::cold]] void RaiseCheck(int32_t ResultCode);
  // The handle's extended code and message, or ResultCode and its fixed text.
  int32_t GetErrorInfo(int32_t ResultCode, std::string& Msg);
  // Offers the error to DoError; raises it, or "Operation aborted" when the hook cleared Fail.
  [[noreturn]] virtual void RaiseError(int32_t ErrorCode, const std::string& Msg,
                                       const std::string& Component = {});
  void BreakExec();
  void SetLimit(int32_t LimitId, int32_t NewValue);
  void EncryptDatabase(const std::string& NewKey);
  // Replaces EncryptionKey, wiping the old one.
  void SetEncryptionKey(const std::string& Key);
  int32_t IsDatabaseReadOnly(const std::string& Name);
  void ReleaseDatabaseMemory();

  // The commands whose statements Disconnect finalizes.
  void AddStatementOwner(TSQLiteCommand* Command);
  void RemoveStatementOwner(TSQLiteCommand* Command) noexcept;

  TSQLiteFunctionManager& GetFunctionManager();
  TSQLiteCollationManager& GetCollationManager();
  TLiteConnectionLink& GetLink() { return FLink; }

  TSQLiteTypes& GetTypes();
  TSQLite3API& GetAPI() { return *API; }

  // Text towards the engine: UTF-8, or the locale's code page with AnsiTextEncoding and no
  // UseUnicode.
  bool UseUTF8() const { return UseUnicode || !AnsiTextEncoding; }
  std::string EncodeText(std::string_view S) const;
  std::string EncodeWideText(std::u16string_view W) const;
  std::string DecodeText(const char* P) const;
  // Name ready for SQL: unquoted, then quoted with '"' when the character rule asks for it,
  // when it is a keyword of the SQLite lexer or when it holds '.'.
  std::string QuoteName(std::string_view Name);

  std::string Database;
  std::string ClientLibrary;
  bool UseUnicode = false;
  bool AnsiTextEncoding = false;
  int32_t MaxCharLength = 0;
  std::string EncryptionKey;
  bool UnixJulianDateTime = true;
  bool EnableSharedCache = false;
  bool EnableLoadExtension = false;
  int32_t BusyTimeout = 15;
  bool ReadUncommitted = false;
  bool UniNoCaseCollation = true;
  int64_t LastInsertId = 0;
  bool ForeignKeys = true;
  bool Direct = true;
  bool ForceCreateDatabase = false;
  TLiteEncryptionAlgorithm EncryptionAlgorithm = leTripleDES;
  TConnectMode ConnectMode = cmDefault;
  TLockingMode LockingMode = lmNormal;
  TSynchronous Synchronous = smNormal;
  TJournalMode JournalMode = jmDefault;
  bool IntegerAsBigInt = false;
  bool RealAsDouble = true;
  std::string ExtensionList;

 protected:
  TSQLiteConnection();
  ~TSQLiteConnection() override;
  Owned<TSQLInfo> CreateSQLInfo() override;
  // Frees the companions after the base's destruction steps.
  void BeforeDestruction() override;

  std::unique_ptr<TSQLite3API> API;

 private:
  void ApplyPragmas();
  // The effect of a stored option on the open database.
  void ApplyOpenOption(int32_t Prop);
  void LoadExtensions();
  // Clears the engine handle in the table and the managers' link.
  void ForgetHandle() noexcept;
  void FinalizeStatements() noexcept;

  std::unique_ptr<TSQLiteTypes> FTypes;
  TLiteConnectionLink FLink;
  std::unique_ptr<TSQLiteFunctionManager> FFunctionManager;
  std::unique_ptr<TSQLiteCollationManager> FCollationManager;
  std::mutex FStatementLock;
  std::vector<TSQLiteCommand*> FStatementOwners;
};

// Splits an extension list at commas; a double-quoted item may hold commas, a doubled quote
// inside standing for one; blanks belong to the items.
std::vector<std::string> SplitExtensionList(std::string_view List);

// ---------------------------------------------------------------------------------------------
// Value texts

// Storage classes of the engine.
inline constexpr int32_t cLiteInteger = 1, cLiteFloat = 2, cLiteText = 3, cLiteBlob = 4;

class TSQLiteTypes {
 public:
  explicit TSQLiteTypes(TSQLiteConnection& AConnection) : FConnection(AConnection) {}
  virtual ~TSQLiteTypes() = default;

  // The engine text of a value: a blob object by reference gives its content, any other
  // object "Cannot convert type"; other values their text.
  virtual std::string VarToText(const Variant& Value) const;
  // The bytes of a blob result: a byte array's bytes, a blob object's content, or the UTF-8
  // text of any other value.
  std::vector<uint8_t> ValueToBlob(const Variant& Value) const;
  int32_t GetStorageClass(uint16_t DataType, bool& IsDateTime) const;
  uint16_t GetDataTypeByVarType(uint16_t VarType) const;
  // Dates and times in the fixed formats, with the fraction rules; any other type the
  // variant's text.
  std::string ValueToText(uint16_t DataType, int32_t Precision, const Variant& Value) const;

 private:
  TSQLiteConnection& FConnection;
};

// Splits "NAME(Length[, Scale])": Name keeps the text before "(" as written; a part that is
// no integer gives -1.
void ParseTypeSize(std::string& Name, int32_t& Length, int32_t& Scale);

// A date or time column's text (or number) as a TDateTime; a fraction of a second goes to
// Nanoseconds. Bare numbers are Unix seconds or Julian days with UnixJulian, else days; a
// number that does not convert raises EConvertError. An unreadable date text sets Failed.
TDateTime TextToDateTime(uint16_t DataType, std::string_view Text, char DateSeparator,
                         char TimeSeparator, std::string_view DateFormat,
                         std::string_view TimeFormat, bool UnixJulian, uint32_t& Nanoseconds,
                         bool& Failed);

// Parses with the given separators and formats (the process settings are never changed).
void ParseTimeStampOffsetText(TSQLTimeStampOffset& Value, std::string_view Text, char DateSeparator,
                              char TimeSeparator, std::string_view DateFormat,
                              std::string_view TimeFormat);

// "" for 0; else '.' and Fraction padded to Digits digits, trailing zeros removed. The
// decimal mark is always '.', as the engine reads it.
std::string FractionToText(uint32_t Fraction, int32_t Digits);

// "" for (0, 0); else the sign, two-digit hours, Separator, two-digit minutes. With 0 hours
// the sign is the minutes'.
std::string TimeZoneOffsetToText(int16_t Hours, int16_t Minutes, char Separator);

}  // namespace tvx
