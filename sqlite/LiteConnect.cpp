// The SQLite connection's connect sequence, pragmas, extensions, error reporting and the
// engine operations of an open database.
#include <sqlite3.h>

#include <algorithm>

#include "sqlite/LiteClasses.h"
#include "sqlite/LiteCollation.h"
#include "sqlite/LiteCommand.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"
#include "sqlite/LiteFunction.h"
#include "sqlite/LiteKeySql.h"
#include "sqlite/LiteMath.h"
#include "sqlite/LiteTransaction.h"

namespace tvx {

namespace {

// clang-format off
constexpr const char* cLockingModeWords[] = {"NORMAL", "EXCLUSIVE"};
constexpr const char* cSynchronousWords[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
constexpr const char* cJournalModeWords[] = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"};
// clang-format on
static_assert(std::size(cJournalModeWords) == jmDefault);

constexpr int cOpenReadOnly = 0x1, cOpenReadWrite = 0x2, cOpenCreate = 0x4, cOpenUri = 0x40,
              cOpenSharedCache = 0x20000, cOpenPrivateCache = 0x40000;
constexpr int32_t cLimitExprDepth = 3;

bool IsBusyOrLocked(int32_t Code) { return Code == 5 || Code == 6 || Code == 262; }

// The item inside single quotes of an SQL literal: each quote doubled.
std::string SqlLiteral(std::string_view Item) {
  std::string text;
  text.reserve(Item.size() + 2);
  for (const char ch : Item) {
    if (ch == '\'') text.push_back('\'');
    text.push_back(ch);
  }
  return text;
}

}  // namespace

std::vector<std::string> SplitExtensionList(std::string_view List) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (size_t i = 0; i < List.size(); ++i) {
    const char ch = List[i];
    if (ch == '"') {
      if (quoted && i + 1 < List.size() && List[i + 1] == '"') {
        item.push_back('"');
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (ch == ',' && !quoted) {
      items.push_back(std::move(item));
      item.clear();
    } else {
      item.push_back(ch);
    }
  }
  items.push_back(std::move(item));
  // An empty list names no extension.
  if (items.size() == 1 && items[0].empty()) items.clear();
  return items;
}

const TQVCommandClass& TSQLiteConnection::GetCommandClass() const {
  return TQVCommandClassOf<TSQLiteCommand>::Instance();
}

const TQVTransactionClass& TSQLiteConnection::GetTransactionClass() const {
  return TQVTransactionClassOf<TSQLiteTransaction>::Instance();
}

TSQLiteFunctionManager& TSQLiteConnection::GetFunctionManager() {
  if (!FFunctionManager) FFunctionManager = std::make_unique<TSQLiteFunctionManager>(FLink);
  return *FFunctionManager;
}

TSQLiteCollationManager& TSQLiteConnection::GetCollationManager() {
  if (!FCollationManager) FCollationManager = std::make_unique<TSQLiteCollationManager>(FLink);
  return *FCollationManager;
}

// ---------------------------------------------------------------------------------------------
// Errors

int32_t TSQLiteConnection::GetErrorInfo(int32_t ResultCode, std::string& Msg) {
  int32_t extended = 0;
  if (API->Handle && !API->IsEntryStub(6)) API->GetExtendedErrorCode(extended);
  if (extended != 0) {
    API->GetErrorMessage(Msg);
    return extended;
  }
  GetResultCodeText(ResultCode, Msg);
  return ResultCode;
}

void TSQLiteConnection::RaiseCheck(int32_t ResultCode) {
  std::string msg;
  const int32_t code = GetErrorInfo(ResultCode, msg);
  RaiseError(code, msg);
  // An override that returns still fails the call.
  throw ESQLiteError(code, msg);
}

void TSQLiteConnection::RaiseError(int32_t ErrorCode, const std::string& Msg, const std::string&) {
  ESQLiteError error(ErrorCode, Msg);
  bool fail = true;
  DoError(error, fail);
  if (fail) throw error;
  throw EAbort(LiteConsts::SOperationAborted);
}

// ---------------------------------------------------------------------------------------------
// Connecting

void TSQLiteConnection::Connect(const std::string& ConnectString) {
  if (Connected) return;
  if (Direct && EncryptionAlgorithm == leDefault && !EncryptionKey.empty())
    throw Exception(LiteConsts::SEncryptionKeyMustBeEmpty);
  if (!API->Loaded) {
    API->Direct = Direct;
    API->ClientLibrary = ClientLibrary;
    API->Load();
  }
  // A handle left by a failed open (a reconnection from inside its error hook) is closed.
  if (API->Handle && OwnsHandle) API->sqlite3_close(API->Handle);
  ForgetHandle();
  // A client library would open the file plain and ignore the key parameter.
  if (!Direct && LiteUriRequestsKey(Database)) throw Exception(LiteConsts::SEncryptionNotSupported);
  try {
    int flags = ConnectMode == cmReadOnly ? cOpenReadOnly : cOpenReadWrite;
    if (ForceCreateDatabase) flags |= cOpenCreate;
    flags |= EnableSharedCache ? cOpenSharedCache : cOpenPrivateCache;
    flags |= cOpenUri;
    const int rc = API->sqlite3_open_v2(Database.c_str(), &API->Handle, flags, nullptr);
    Check(rc);
    if (Direct) SetLimit(cLimitExprDepth, 1000);
    if (!EncryptionKey.empty()) {
      ExecSQL(std::string("PRAGMA encryption=") +
              std::string(LiteEncryptionAlgorithmNames[EncryptionAlgorithm]));
      Check(API->sqlite3_key(API->Handle, EncryptionKey.data(),
                             static_cast<int>(EncryptionKey.size())));
    }
    Check(API->sqlite3_extended_result_codes(API->Handle, 1));
    try {
      ExecSQL("select * from sqlite_master");
    } catch (const ESQLiteError& E) {
      if (!IsBusyOrLocked(E.ErrorCode)) throw;
    }
    Connected = true;
    MaxCharLength = GetMaxCharLength();
    ApplyPragmas();
    // The managers call the built-in engine: they serve a Direct connection only.
    FLink.Handle = Direct ? API->Handle : nullptr;
    FLink.UseUnicode = UseUnicode;
    FLink.AnsiTextEncoding = AnsiTextEncoding;
    if (Direct && UniNoCaseCollation) GetCollationManager().RegisterDefaultCollations();
    if (EnableLoadExtension) LoadExtensions();
    OwnsHandle = true;
    if (Direct) {
      RegisterMathFunctions(GetFunctionManager());
      GetFunctionManager().RegisterAll();
    }
    TQVConnection::Connect(ConnectString);
  } catch (const EFailOver&) {
    // The reconnection inside the error hook has connected already.
  } catch (...) {
    FinalizeStatements();
    if (API->Handle) API->sqlite3_close(API->Handle);
    ForgetHandle();
    Connected = false;
    throw;
  }
}

void TSQLiteConnection::ApplyPragmas() {
  for (const int32_t prop : {prLockingMode, prSynchronous, prJournalMode}) ApplyOpenOption(prop);
  Check(API->sqlite3_busy_timeout(API->Handle, BusyTimeout));
  ApplyOpenOption(prReadUncommitted);
  ApplyOpenOption(prForeignKeys);
}

void TSQLiteConnection::ApplyOpenOption(int32_t Prop) {
  switch (Prop) {
    case prLockingMode:
      ExecSQL(std::string("PRAGMA locking_mode = ") + cLockingModeWords[LockingMode]);
      break;
    case prSynchronous:
      ExecSQL(std::string("PRAGMA synchronous = ") + cSynchronousWords[Synchronous]);
      break;
    case prJournalMode:
      if (JournalMode != jmDefault)
        ExecSQL(std::string("PRAGMA journal_mode = ") + cJournalModeWords[JournalMode]);
      break;
    case prReadUncommitted:
      ExecSQL(ReadUncommitted ? "PRAGMA read_uncommitted = true"
                              : "PRAGMA read_uncommitted = false");
      break;
    case prForeignKeys:
      ExecSQL(ForeignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
      break;
    case prEnableLoadExtension:
      if (API->Handle)
        Check(API->sqlite3_enable_load_extension(API->Handle, EnableLoadExtension ? 1 : 0));
      break;
    default:
      break;
  }
}

void TSQLiteConnection::LoadExtensions() {
  Check(API->sqlite3_enable_load_extension(API->Handle, 1));
  for (const std::string& item : SplitExtensionList(ExtensionList))
    ExecSQL("SELECT load_extension('" + SqlLiteral(item) + "');");
}

void TSQLiteConnection::ForgetHandle() noexcept {
  API->Handle = nullptr;
  FLink.Handle = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Statements and disconnecting

void TSQLiteConnection::AddStatementOwner(TSQLiteCommand* Command) {
  const std::lock_guard<std::mutex> guard(FStatementLock);
  if (std::find(FStatementOwners.begin(), FStatementOwners.end(), Command) ==
      FStatementOwners.end())
    FStatementOwners.push_back(Command);
}

void TSQLiteConnection::RemoveStatementOwner(TSQLiteCommand* Command) noexcept {
  const std::lock_guard<std::mutex> guard(FStatementLock);
  std::erase(FStatementOwners, Command);
}

void TSQLiteConnection::FinalizeStatements() noexcept {
  std::vector<TSQLiteCommand*> owners;
  {
    const std::lock_guard<std::mutex> guard(FStatementLock);
    owners.swap(FStatementOwners);
  }
  for (TSQLiteCommand* command : owners) {
    command->ReleaseStatement();
    command->SetCursorState(csInactive);
    command->CommandType = ctUnknown;
  }
}

void TSQLiteConnection::Disconnect() {
  if (!Connected) return;
  Connected = false;
  // A shared handle outlives this connection: its statements go in either case.
  FinalizeStatements();
  if (OwnsHandle && API->Handle) {
    const int rc = API->sqlite3_close(API->Handle);
    if (rc != 0) {
      // The handle stays open, so nothing leaks and a later Disconnect can close it.
      Connected = true;
      Check(rc);
    }
  }
  ForgetHandle();
  OwnsHandle = true;
}

void TSQLiteConnection::Ping() { ExecSQL("SELECT 1"); }

void TSQLiteConnection::AssignConnect(TQVConnection* Source) {
  if (Source == this) return;
  Disconnect();
  if (!Source) return;
  auto* source = dynamic_cast<TSQLiteConnection*>(Source);
  if (!source) throw Exception(LiteConsts::SCannotConvertType);
  Assign(*source);
  API->Assign(*source->API);
  API->Handle = source->API->Handle;
  GetInternalTransaction().AssignConnect(source->GetInternalTransaction());
  Connected = API->Handle != nullptr;
  FLink.Handle = Direct ? API->Handle : nullptr;
  OwnsHandle = false;
}

// ---------------------------------------------------------------------------------------------
// Operations of an open database

void TSQLiteConnection::BreakExec() {
  if (Connected && API->Handle) API->sqlite3_interrupt(API->Handle);
}

void TSQLiteConnection::SetLimit(int32_t LimitId, int32_t NewValue) {
  API->sqlite3_limit(API->Handle, LimitId, NewValue);
}

void TSQLiteConnection::EncryptDatabase(const std::string& NewKey) {
  if (Direct && EncryptionAlgorithm == leDefault) throw Exception(LiteConsts::SDefaultAlgorithm);
  ExecSQL(std::string("PRAGMA encryption=") +
          std::string(LiteEncryptionAlgorithmNames[EncryptionAlgorithm]));
  Check(
      API->sqlite3_key(API->Handle, EncryptionKey.data(), static_cast<int>(EncryptionKey.size())));
  Check(API->sqlite3_rekey(API->Handle, NewKey.data(), static_cast<int>(NewKey.size())));
}

int32_t TSQLiteConnection::IsDatabaseReadOnly(const std::string& Name) {
  return API->sqlite3_db_readonly(API->Handle, Name.empty() ? "main" : Name.c_str());
}

void TSQLiteConnection::ReleaseDatabaseMemory() {
  Check(API->sqlite3_db_release_memory(API->Handle));
}

}  // namespace tvx
