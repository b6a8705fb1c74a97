// TSQLiteBackup, the engine's online backup from a database of one open connection into a
// database of another, and TSQLiteLoader, rows through one INSERT with commits every N rows.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

#include "access/QVAccessLoader.h"

namespace tvx {

class TSQLiteConnection;
class TQVTransaction;

inline constexpr int32_t prAutoCommitRowCount = 1017;

// Init, Step until it answers false, Finish; Backup runs the whole sequence. The engine's
// handle is always released: by Finish, or by the destructor when a step failed.
class TSQLiteBackup {
 public:
  using TProgressEvent = std::function<void(int32_t PageCount, int32_t Remaining)>;

  // Both connections must be open, distinct and on the same engine.
  TSQLiteBackup(TSQLiteConnection* ASource, TSQLiteConnection* ADestination);
  ~TSQLiteBackup();
  TSQLiteBackup(const TSQLiteBackup&) = delete;
  TSQLiteBackup& operator=(const TSQLiteBackup&) = delete;

  void Init();
  // Copies PagesPerStep pages (all with -1); true while pages remain.
  bool Step();
  void Finish();
  int32_t PageCount() const;
  int32_t Remaining() const;
  void Backup();

  TSQLiteConnection* Source;
  TSQLiteConnection* Destination;
  sqlite3_backup* Handle = nullptr;
  std::string SourceDatabase = "main";
  std::string DestinationDatabase = "main";
  int32_t PagesPerStep = -1;
  bool WaitWhenLocked = false;
  int32_t WaitDelay = 250;
  int32_t WaitTimeout = 250;
  TProgressEvent OnProgress;

 private:
  // Raises unless both connections are open, distinct and on one engine.
  void CheckConnections() const;
  // Finishes without looking at the result.
  void Release() noexcept;
};

class TSQLiteLoader : public TQVSimpleLoader {
 public:
  static Owned<TQVLoader> Create() { return Constructed<TQVLoader>(new TSQLiteLoader()); }
  const char* ClassName() const noexcept override { return "TSQLiteLoader"; }

  void CreateCommand() override;
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;
  void DoPrepare() override;
  void ExecuteRow() override;
  void Finish() override;

  bool AutoCommit = false;
  bool AutoCommitActive = false;
  // 0: no commits between Prepare and Finish.
  int32_t AutoCommitRowCount = 0;

 protected:
  TSQLiteLoader() = default;

 private:
  TQVTransaction& UsedTransaction() const;
  // Commits a running transaction and, with Restart, opens the next one.
  void CommitRunning(bool Restart);
};

}  // namespace tvx
