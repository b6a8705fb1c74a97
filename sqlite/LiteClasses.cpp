// The SQLite dialect and the SQLite connection's settings, versions, copies and text encoding.
#include "sqlite/LiteClasses.h"

#include <sqlite3.h>

#include <cstdint>

#include "access/QVAccessTables.h"
#include "core/QVFunctionsEncoding.h"
#include "core/QVHashAlgorithm.h"
#include "core/RtlStrings.h"
#include "sqlite/LiteCollation.h"
#include "sqlite/LiteFunction.h"
#include "sqlite/LiteParser.h"

namespace tvx {

// ---------------------------------------------------------------------------------------------
// TSQLiteInfo

bool TSQLiteInfo::IsQuoted(std::string_view Value) const {
  // A quoted name needs two characters at least, since a lone '"' would otherwise count as both
  // the opening and the closing quote.
  if (Value.size() <= 1) return false;
  const char first = Value.front();
  const char last = Value.back();
  // The two ends are tested independently, so a mixed pair such as "a] passes as well. The methods
  // that strip or check quotes then go by the closing character alone.
  return (first == '"' || first == '[' || first == '`') &&
         (last == '"' || last == ']' || last == '`');
}

namespace {

// True when Value, quoted at both ends, is one name: a closing quote inside stands doubled,
// and brackets hold none.
bool IsOneQuotedName(std::string_view Value) {
  // Value must already have passed IsQuoted: with fewer than two characters the length computed
  // below would wrap around.
  const char close = Value.back();
  const std::string_view inner = Value.substr(1, Value.size() - 2);
  // For [a].[b] the inner text is a].[b, whose bracket shows that these are two names and not one.
  if (close == ']') return inner.find(']') == std::string_view::npos;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != close) continue;
    // A closing quote without a twin ends the name early. In "a"."b" the quote after a is followed
    // by a dot, so the text is not one name.
    if (i + 1 >= inner.size() || inner[i + 1] != close) return false;
    // Steps over the second quote of a pair, so that a""b passes and the twin is not tested as a
    // quote of its own.
    ++i;
  }
  return true;
}

}  // namespace

std::string TSQLiteInfo::Quote(std::string_view Value, char Left, char Right) const {
  // Text that is already one quoted name comes back unchanged, so quoting twice adds no second
  // layer. A quoted qualified name such as "a"."b" fails this test and is quoted as a whole.
  if (IsQuoted(Value) && IsOneQuotedName(Value)) return std::string(Value);
  // Both ends change together, because the loop below doubles whatever Right is by then: a]b
  // becomes "a]b".
  if (Right == ']' && Value.find(']') != std::string_view::npos) Left = Right = '"';
  std::string result;
  // Room for the name and its two quotes; doubled quotes inside make the string grow beyond that.
  result.reserve(Value.size() + 2);
  result += Left;
  for (const char ch : Value) {
    result += ch;
    // Doubles the closing quote inside the name: a"b becomes "a""b". With ']' there is nothing to
    // double, as names holding one were switched to '"' above.
    if (ch == Right && Right != ']') result += Right;
  }
  result += Right;
  return result;
}

std::string TSQLiteInfo::UnQuote(std::string_view Value) const {
  if (!IsQuoted(Value)) return std::string(Value);
  const char close = Value.back();
  const std::string_view inner = Value.substr(1, Value.size() - 2);
  if (close == ']') return std::string(inner);
  std::string result;
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    // The first quote of a pair has been copied and the second is skipped, so a""b gives a"b. A
    // single quote without a twin is kept as it stands.
    if (inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
  }
  return result;
}

bool TSQLiteInfo::QuotesNeeded(std::string_view Value) const {
  // The base rule is asked first, then the engine's keyword list. sqlite3_keyword_check takes an
  // int length, hence the size limit before the cast. It is called directly and not through the
  // connection's function table, so no connection has to be loaded.
  return TSQLInfo::QuotesNeeded(Value) ||
         (!Value.empty() && Value.size() <= INT32_MAX &&
          sqlite3_keyword_check(Value.data(), static_cast<int>(Value.size())) != 0);
}

void TSQLiteInfo::SplitObjectName(std::string_view Name, TSQLObjectInfo& Info) const {
  TSQLInfo::SplitObjectName(Name, Info);
  // Two parts come back as (Schema, Name): the first part is the database.
  if (!Info.Schema.empty()) {
    Info.Catalog = Info.Schema;
    Info.Schema.clear();
  }
}

void TSQLiteInfo::ParseTablesInfo(std::string_view SQL, TQVTablesInfo& TablesInfo) const {
  // Tables already in the list before this call keep their names; only entries from this index on
  // are rewritten.
  const int32_t first = TablesInfo.Count();
  TSQLInfo::ParseTablesInfo(SQL, TablesInfo);
  for (int32_t i = first; i < TablesInfo.Count(); ++i) {
    TQVTableInfo* table = TablesInfo.Items(i);
    // A copy of the written text is taken because the table name is replaced below. For main.t the
    // full name becomes main.t and the table name t.
    const std::string written = table->GetTableName();
    table->SetTableNameFull(written);
    TSQLObjectInfo info;
    SplitObjectName(written, info);
    table->SetTableName(info.Name);
  }
}

TSQLiteInfo& LiteSQLInfo() {
  // Built on first use and shared by all callers; the language makes this initialization safe when
  // threads arrive together.
  static const Owned<TSQLiteInfo> info = TSQLiteInfo::Create(nullptr);
  return *info;
}

// ---------------------------------------------------------------------------------------------
// TSQLiteConnection

TSQLiteConnection::TSQLiteConnection() : API(std::make_unique<TSQLite3API>()) {}

// The key is overwritten while its buffer still belongs to the string; the member's own destructor
// would free the memory with the key in it.
TSQLiteConnection::~TSQLiteConnection() { WipeMemory(EncryptionKey.data(), EncryptionKey.size()); }

// Key may be the member itself. Wiping first would then destroy the very text about to be copied,
// so that case returns at once.
void TSQLiteConnection::SetEncryptionKey(const std::string& Key) {
  // The old key's bytes are wiped before the buffer is reused or freed.
  if (&Key == &EncryptionKey) return;
  WipeMemory(EncryptionKey.data(), EncryptionKey.size());
  EncryptionKey = Key;
}

void TSQLiteConnection::BeforeDestruction() {
  // The base steps run first, while the function table and the companion objects still exist. The
  // table goes last, and GetAPI must not be called after that.
  TQVConnection::BeforeDestruction();
  FFunctionManager.reset();
  FCollationManager.reset();
  FTypes.reset();
  // Unloads the binding table.
  API.reset();
}

Owned<TSQLInfo> TSQLiteConnection::CreateSQLInfo() {
  // Unlike the shared object from LiteSQLInfo, a connection's dialect carries the SQLite parser
  // class.
  return TSQLiteInfo::Create(&TParserClassOf<TLiteParser>::Instance());
}

TSQLiteTypes& TSQLiteConnection::GetTypes() {
  // Created on first request and kept until BeforeDestruction; the object holds a reference to
  // this connection and must not outlive it.
  if (!FTypes) FTypes = std::make_unique<TSQLiteTypes>(*this);
  return *FTypes;
}

// Returns true for an id handled here and passes others to the base class. A setting is stored in
// its field; some also act on an open connection at once, and some close it when their value
// changes.
bool TSQLiteConnection::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prDatabase:
      Database = PropAsString(Value);
      // The server text of a SQLite connection is its database.
      SetServer(Database);
      return true;
    case prClientLibrary:
      ClientLibrary = PropAsString(Value);
      return true;
    case prUseUnicode:
      UseUnicode = PropAsBoolean(Value);
      return true;
    case prAnsiTextEncoding: {
      const bool v = PropAsBoolean(Value);
      // The connection closes before the new encoding is stored. If closing raises, the old
      // setting stays in force; setting the same value again leaves the connection open.
      if (v != AnsiTextEncoding) Disconnect();
      AnsiTextEncoding = v;
      return true;
    }
    case prEncryptionKey: {
      std::string key = PropAsString(Value);
      SetEncryptionKey(key);
      // SetEncryptionKey has made its own copy, so this temporary one is wiped before it is freed.
      WipeMemory(key.data(), key.size());
      return true;
    }
    case prUnixJulianDateTime:
      UnixJulianDateTime = PropAsBoolean(Value);
      return true;
    case prEnableSharedCache:
      EnableSharedCache = PropAsBoolean(Value);
      return true;
    case prEnableLoadExtension:
      EnableLoadExtension = PropAsBoolean(Value);
      if (Connected) ApplyOpenOption(Prop);
      return true;
    case prBusyTimeout:
      BusyTimeout = PropAsInteger(Value);
      // The field is already stored when the engine is told, so a failure raised by Check does not
      // restore the former timeout.
      if (Connected && API->Handle) Check(API->sqlite3_busy_timeout(API->Handle, BusyTimeout));
      return true;
    case prReadUncommitted:
      ReadUncommitted = PropAsBoolean(Value);
      if (Connected) ApplyOpenOption(Prop);
      return true;
    case prUniNoCaseCollation:
      UniNoCaseCollation = PropAsBoolean(Value);
      return true;
    case prForeignKeys:
      ForeignKeys = PropAsBoolean(Value);
      if (Connected) ApplyOpenOption(Prop);
      return true;
    case prDirect: {
      const bool v = PropAsBoolean(Value);
      if (v != Direct) {
        Disconnect();
        // Unloading must follow the disconnect, since closing the database needs the loaded
        // functions. API->Direct tells which mode the table was loaded for; the next load takes up
        // the new one.
        if (API->Loaded && API->Direct != v) API->Unload();
      }
      Direct = v;
      // Leaving direct mode resets the encryption algorithm to leDefault, whatever was chosen
      // before.
      if (!v && EncryptionAlgorithm != leDefault)
        SetProp(prEncryptionAlgorithm, Variant(int32_t(leDefault)));
      return true;
    }
    case prForceCreateDatabase:
      ForceCreateDatabase = PropAsBoolean(Value);
      return true;
    case prEncryptionAlgorithm:
      EncryptionAlgorithm = static_cast<TLiteEncryptionAlgorithm>(
          PropAsOrdinal(Value, leDefault + 1, "TLiteEncryptionAlgorithm"));
      return true;
    case prConnectMode: {
      // The value is converted before the connection is touched, and only a real change of mode
      // closes it.
      const auto v =
          static_cast<TConnectMode>(PropAsOrdinal(Value, cmReadOnly + 1, "TConnectMode"));
      if (v != ConnectMode) Disconnect();
      ConnectMode = v;
      return true;
    }
    case prLockingMode:
      LockingMode =
          static_cast<TLockingMode>(PropAsOrdinal(Value, lmExclusive + 1, "TLockingMode"));
      if (Connected) ApplyOpenOption(Prop);
      return true;
    case prSynchronous:
      Synchronous = static_cast<TSynchronous>(PropAsOrdinal(Value, smExtra + 1, "TSynchronous"));
      if (Connected) ApplyOpenOption(Prop);
      return true;
    case prJournalMode:
      JournalMode = static_cast<TJournalMode>(PropAsOrdinal(Value, jmDefault + 1, "TJournalMode"));
      if (Connected) ApplyOpenOption(Prop);
      return true;
    case prIntegerAsBigInt:
      IntegerAsBigInt = PropAsBoolean(Value);
      return true;
    case prRealAsDouble:
      RealAsDouble = PropAsBoolean(Value);
      return true;
    case prExtensionList:
      ExtensionList = PropAsString(Value);
      // The list also decides whether extensions may load: a non-empty one turns loading on and an
      // empty one turns it off, overriding an earlier prEnableLoadExtension. When both are set,
      // their order matters.
      EnableLoadExtension = !ExtensionList.empty();
      if (Connected) ApplyOpenOption(prEnableLoadExtension);
      return true;
    default:
      return TQVConnection::SetProp(Prop, Value);
  }
}

bool TSQLiteConnection::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    // clang-format off
    case prDatabase: Value = Variant(Database); return true;
    case prClientLibrary: Value = Variant(ClientLibrary); return true;
    case prUseUnicode: Value = Variant(UseUnicode); return true;
    case prAnsiTextEncoding: Value = Variant(AnsiTextEncoding); return true;
    case prEncryptionKey: Value = Variant(EncryptionKey); return true;
    case prUnixJulianDateTime: Value = Variant(UnixJulianDateTime); return true;
    case prEnableSharedCache: Value = Variant(EnableSharedCache); return true;
    case prEnableLoadExtension: Value = Variant(EnableLoadExtension); return true;
    case prBusyTimeout: Value = Variant(BusyTimeout); return true;
    case prReadUncommitted: Value = Variant(ReadUncommitted); return true;
    case prUniNoCaseCollation: Value = Variant(UniNoCaseCollation); return true;
    // Readable only at this level: SetProp has no case for this id and hands it to the base class.
    case prLastInsertId: Value = Variant(LastInsertId); return true;
    case prForeignKeys: Value = Variant(ForeignKeys); return true;
    case prDirect: Value = Variant(Direct); return true;
    case prForceCreateDatabase: Value = Variant(ForceCreateDatabase); return true;
    // Enumerated settings are returned as their integer ordinals, the form in which SetProp is
    // given leDefault above.
    case prEncryptionAlgorithm: Value = Variant(int32_t(EncryptionAlgorithm)); return true;
    case prConnectMode: Value = Variant(int32_t(ConnectMode)); return true;
    case prLockingMode: Value = Variant(int32_t(LockingMode)); return true;
    case prSynchronous: Value = Variant(int32_t(Synchronous)); return true;
    case prJournalMode: Value = Variant(int32_t(JournalMode)); return true;
    case prIntegerAsBigInt: Value = Variant(IntegerAsBigInt); return true;
    case prRealAsDouble: Value = Variant(RealAsDouble); return true;
    case prExtensionList: Value = Variant(ExtensionList); return true;
    // clang-format on
    default:
      return TQVConnection::GetProp(Prop, Value);
  }
}

std::string TSQLiteConnection::GetServerVersion() {
  if (!API->Loaded) {
    // The mode and library name must be in the table before Load runs. A table that is already
    // loaded is used as it is.
    API->Direct = Direct;
    API->ClientLibrary = ClientLibrary;
    API->Load();
  }
  const char* version = API->sqlite3_libversion();
  return version ? version : "";
}

std::string TSQLiteConnection::GetServerVersionFull() { return GetServerVersion(); }

std::string TSQLiteConnection::GetClientVersion() {
  std::string version = GetServerVersion();
  // The suffix follows the current Direct setting.
  if (Direct) version += " (direct access)";
  return version;
}

void TSQLiteConnection::Assign(const TQVConnection& Source) {
  TQVConnection::Assign(Source);
  const auto* source = dynamic_cast<const TSQLiteConnection*>(&Source);
  // A source of another class contributes the base settings only. Assigning to itself stops here
  // too, because the unload below would empty the table that is to be copied.
  if (source == nullptr || source == this) return;
  Database = source->Database;
  ClientLibrary = source->ClientLibrary;
  AnsiTextEncoding = source->AnsiTextEncoding;
  BusyTimeout = source->BusyTimeout;
  UniNoCaseCollation = source->UniNoCaseCollation;
  // Goes through the setter so that the key being replaced is wiped.
  SetEncryptionKey(source->EncryptionKey);
  EnableSharedCache = source->EnableSharedCache;
  EnableLoadExtension = source->EnableLoadExtension;
  ReadUncommitted = source->ReadUncommitted;
  UseUnicode = source->UseUnicode;
  ForeignKeys = source->ForeignKeys;
  API->Unload();
  API->Assign(*source->API);
  // The copied table still carries the source's database handle. Clearing it keeps this connection
  // from working on, or closing, a database that the source has open.
  API->Handle = nullptr;
  LockingMode = source->LockingMode;
  Synchronous = source->Synchronous;
  JournalMode = source->JournalMode;
}

std::string TSQLiteConnection::EncodeText(std::string_view S) const {
  // Strings are held as UTF-8 inside the program, so only the code page case needs a conversion.
  return UseUTF8() ? std::string(S) : Utf8ToAnsi(S);
}

std::string TSQLiteConnection::EncodeWideText(std::u16string_view W) const {
  // The code page case takes two steps, UTF-16 to UTF-8 and then to the code page, because
  // Utf8ToAnsi reads UTF-8.
  return UseUTF8() ? EncodeUtf8(W) : Utf8ToAnsi(EncodeUtf8(W));
}

std::string TSQLiteConnection::DecodeText(const char* P) const {
  // A null pointer gives an empty string, so the caller cannot tell it from empty text.
  if (P == nullptr) return {};
  return UseUTF8() ? std::string(P) : AnsiToUtf8(P);
}

std::string TSQLiteConnection::QuoteName(std::string_view Name) {
  TSQLInfo& info = GetSQLInfo();
  // Existing quotes come off first so that the tests below see the bare name; [a.b] therefore ends
  // up as "a.b".
  std::string name = info.IsQuoted(Name) ? info.UnQuote(Name) : std::string(Name);
  if (info.QuotesNeeded(name)) return info.Quote(name, '"', '"');
  int32_t index;
  // The lexer's keywords are looked up in upper case, so order and ORDER match alike. A dot forces
  // quotes because main.t unquoted would read as table t of database main, while Name stands for a
  // single identifier here.
  if (LiteKeywordLexems().Find(UpperCase(name), index) || name.find('.') != std::string::npos)
    return info.Quote(name, '"', '"');
  return name;
}

}  // namespace tvx
