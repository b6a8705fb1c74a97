// The common frame of an export alone: handle check and pin, the connection's call lock, the
// clearing of diagnostics and the return code, around work that does nothing. Runs on one
// thread, on several threads each with its own connection (shared registry, separate call
// locks), and on several threads sharing one connection (one contended call lock); and the
// check of a pointer that is no handle.
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <mutex>
#include <vector>

#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_SQLite.h"
#include "odbc/ODBC_Statement.h"

namespace {

using namespace tvx;

// One environment with a connection and a statement per thread slot, made once.
struct TFrameHandles {
  static constexpr int cSlots = 8;
  TODBCRef<TODBCEnvironment> Env;
  std::vector<TODBCRef<TODBCConnection>> Conns;
  std::vector<TODBCRef<TODBCStatement>> Stmts, Shared;

  TFrameHandles() {
    if (!StartDriver()) throw std::runtime_error("driver start failed");
    SQLHANDLE H = nullptr;
    if (AllocHandle(SQL_HANDLE_ENV, nullptr, &H) != SQL_SUCCESS)
      throw std::runtime_error("no environment");
    Env = ValidateHandle<TODBCEnvironment>(H, false);
    Env->SetODBCVersion(SQL_OV_ODBC3);
    for (int I = 0; I < cSlots; ++I) {
      if (AllocHandle(SQL_HANDLE_DBC, H, &H) != SQL_SUCCESS) throw std::runtime_error("no dbc");
      Conns.push_back(ValidateHandle<TODBCConnection>(H, false));
      Stmts.push_back(Conns.back()->CreateStatement());
      Shared.push_back(Conns.front()->CreateStatement());
      H = static_cast<TODBCObject*>(Env.Get());
    }
  }
  static TFrameHandles& Get() {
    static TFrameHandles Handles;
    return Handles;
  }
};

// Out of line, so that a profiler counts one frame per call of it.
__attribute__((noinline)) SQLRETURN Call(void* Handle) {
  return Guarded<TODBCStatement>(Handle, [](TODBCStatement&) -> SQLRETURN { return SQL_SUCCESS; });
}

// Each thread on a statement of its own connection, or all on statements of one connection.
void BM_Frame(benchmark::State& State, bool SharedConnection) {
  TFrameHandles& Handles = TFrameHandles::Get();
  void* Stmt = static_cast<TODBCObject*>(
      (SharedConnection ? Handles.Shared : Handles.Stmts)[static_cast<size_t>(State.thread_index())]
          .Get());
  for (auto _ : State) benchmark::DoNotOptimize(Call(Stmt));
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK_CAPTURE(BM_Frame, OwnConnection, false)
    ->ThreadRange(1, TFrameHandles::cSlots)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame, SharedConnection, true)
    ->ThreadRange(2, TFrameHandles::cSlots)
    ->UseRealTime();

void BM_FrameNoHandle(benchmark::State& State) {
  TFrameHandles::Get();
  int Local = 0;
  for (auto _ : State) benchmark::DoNotOptimize(Call(&Local));
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_FrameNoHandle);

}  // namespace

BENCHMARK_MAIN();
