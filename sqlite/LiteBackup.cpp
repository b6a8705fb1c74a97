// The online backup over the engine's backup interface, and the SQLite loader's commits.
#include "sqlite/LiteBackup.h"

#include <chrono>
#include <thread>

#include "access/QVAccessTransaction.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteCommand.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"

namespace tvx {

namespace {
// clang-format off
inline constexpr TResString SBackupEnginesDiffer{"liteconsts.sbackupenginesdiffer", "Source and destination connections use different SQLite engines"};
// clang-format on
}  // namespace

// ---------------------------------------------------------------------------------------------
// TSQLiteBackup

TSQLiteBackup::TSQLiteBackup(TSQLiteConnection* ASource, TSQLiteConnection* ADestination)
    : Source(ASource), Destination(ADestination) {
  CheckConnections();
}

void TSQLiteBackup::CheckConnections() const {
  if (!Source || !Source->GetConnected() || !Source->GetAPI().Handle)
    throw Exception(LiteConsts::SBackupSourceNotConnected);
  if (!Destination || !Destination->GetConnected() || !Destination->GetAPI().Handle)
    throw Exception(LiteConsts::SBackupDestinationNotConnected);
  if (Source == Destination) throw Exception(LiteConsts::SBackupConnectionsEqual);
  // The backup object of one engine cannot work on the other's handles.
  if (Source->GetAPI().sqlite3_backup_init != Destination->GetAPI().sqlite3_backup_init)
    throw Exception(SBackupEnginesDiffer);
}

TSQLiteBackup::~TSQLiteBackup() { Release(); }

void TSQLiteBackup::Release() noexcept {
  if (!Handle) return;
  Destination->GetAPI().sqlite3_backup_finish(Handle);
  Handle = nullptr;
}

void TSQLiteBackup::Init() {
  Release();
  // Either connection may have been closed since the backup was made.
  CheckConnections();
  TSQLite3API& api = Destination->GetAPI();
  Handle = api.sqlite3_backup_init(api.Handle, DestinationDatabase.c_str(), Source->GetAPI().Handle,
                                   SourceDatabase.c_str());
  // The destination's handle holds the reason.
  if (!Handle) {
    const int32_t code = api.sqlite3_errcode(api.Handle);
    Destination->Check(code != 0 ? code : SQLITE_ERROR);
  }
}

bool TSQLiteBackup::Step() {
  if (!Handle) Init();
  TSQLite3API& api = Destination->GetAPI();
  const auto start = std::chrono::steady_clock::now();
  int32_t code;
  for (;;) {
    code = api.sqlite3_backup_step(Handle, PagesPerStep);
    const int32_t primary = code & 0xFF;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) break;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (!WaitWhenLocked || waited.count() > WaitTimeout) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitDelay > 0 ? WaitDelay : 0));
  }
  if (code == SQLITE_OK) return true;
  if (code == SQLITE_DONE) return false;
  // The destination's handle describes the failure only when it holds the same code; a busy
  // or locked source leaves no message there (or an older one). Then the code's own text is
  // reported, so that a backup that copied nothing never passes for a finished one.
  int32_t held = 0;
  api.GetExtendedErrorCode(held);
  if ((held & 0xFF) == (code & 0xFF)) Destination->Check(code);
  std::string text;
  GetResultCodeText(code, text);
  Destination->RaiseError(code, text);
  throw ESQLiteError(code, text);  // an override that returns still fails the step
}

void TSQLiteBackup::Finish() {
  if (!Handle) return;
  sqlite3_backup* handle = Handle;
  Handle = nullptr;
  Source->Check(Destination->GetAPI().sqlite3_backup_finish(handle));
}

int32_t TSQLiteBackup::PageCount() const {
  return Handle ? Destination->GetAPI().sqlite3_backup_pagecount(Handle) : 0;
}

int32_t TSQLiteBackup::Remaining() const {
  return Handle ? Destination->GetAPI().sqlite3_backup_remaining(Handle) : 0;
}

void TSQLiteBackup::Backup() {
  Init();
  // On a failed step the handle is released unchecked (the destructor or the next Init); the
  // step's error is the one reported.
  while (Step())
    if (OnProgress) OnProgress(PageCount(), Remaining());
  Finish();
}

// ---------------------------------------------------------------------------------------------
// TSQLiteLoader

void TSQLiteLoader::CreateCommand() { Command = TSQLiteCommand::Create(); }

bool TSQLiteLoader::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prAutoCommit:
      AutoCommit = PropAsBoolean(Value);
      return true;
    case prAutoCommitRowCount:
      AutoCommitRowCount = PropAsInteger(Value);
      return true;
    default:
      return TQVSimpleLoader::SetProp(Prop, Value);
  }
}

bool TSQLiteLoader::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prAutoCommit:
      Value = Variant(AutoCommit);
      return true;
    case prAutoCommitRowCount:
      Value = Variant(AutoCommitRowCount);
      return true;
    default:
      return TQVSimpleLoader::GetProp(Prop, Value);
  }
}

TQVTransaction& TSQLiteLoader::UsedTransaction() const {
  return Transaction ? *Transaction : Connection->GetInternalTransaction();
}

void TSQLiteLoader::CommitRunning(bool Restart) {
  TQVTransaction& transaction = UsedTransaction();
  if (transaction.DetectInTransaction(true)) transaction.Commit();
  if (Restart) transaction.StartTransaction();
}

void TSQLiteLoader::DoPrepare() {
  TQVSimpleLoader::DoPrepare();
  if (!Connection) return;
  AutoCommitActive = AutoCommit;
  if (AutoCommitActive) CommitRunning(true);
}

void TSQLiteLoader::ExecuteRow() {
  TQVSimpleLoader::ExecuteRow();
  if (AutoCommitActive && AutoCommitRowCount > 0 && LoadedRows % AutoCommitRowCount == 0)
    CommitRunning(true);
}

void TSQLiteLoader::Finish() {
  if (AutoCommitActive && Connection) {
    AutoCommitActive = false;
    CommitRunning(false);
  }
  TQVSimpleLoader::Finish();
}

const TQVLoaderClass& TSQLiteConnection::GetLoaderClass() const {
  return TQVLoaderClassOf<TSQLiteLoader>::Instance();
}

}  // namespace tvx
