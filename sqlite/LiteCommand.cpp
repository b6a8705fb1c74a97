// The SQLite command: statements prepared one after another from one text, parameters bound per
// batch row, busy retries, and the statement type of the text.
#include "sqlite/LiteCommand.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "access/QVAccessConnection.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataBlob.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteKeySql.h"
#include "sqlite/LiteParser.h"

namespace tvx {

namespace {

// Row-returning pragmas, each name followed by one blank.
constexpr std::string_view cRowsPragmas =
    "table_info index_list index_info foreign_key_list database_list ";

// Lower-cases the lexeme and adds a blank, so that only a whole name matches: "INDEX_LIST" becomes
// "index_list " and is found at position 11, after a blank. "info " is found too, but each time
// after '_', so the search moves on and answers false.
bool IsRowsPragmaName(std::string_view Lexem) {
  // The limit of 32 keeps the copy and its added blank inside the 34-byte buffer.
  if (Lexem.empty() || Lexem.size() > 32) return false;
  char name[34];
  for (size_t i = 0; i < Lexem.size(); ++i)
    name[i] = static_cast<char>(Lexem[i] >= 'A' && Lexem[i] <= 'Z' ? Lexem[i] + 32 : Lexem[i]);
  name[Lexem.size()] = ' ';
  const std::string_view key(name, Lexem.size() + 1);
  for (size_t at = cRowsPragmas.find(key); at != std::string_view::npos;
       at = cRowsPragmas.find(key, at + 1))
    if (at == 0 || cRowsPragmas[at - 1] == ' ') return true;
  return false;
}

// The blob a by-reference value holds; nil for any other object.
TBlob* HeldBlob(const Variant& Value) {
  TSharedObject* obj = TSharedObject::FromVariant(Value);
  return obj ? obj->AsBlob() : nullptr;
}

// SQLite's codes for busy (5), locked (6) and locked by a shared cache (262, which is 6 + 256).
// RetryBusy repeats a call for these only.
bool IsBusyCode(int32_t Code) { return Code == 5 || Code == 6 || Code == 262; }

// How values of a data type reach the engine: the classes of BindParam's switch.
enum TBindClass : uint8_t { bcInteger, bcReal, bcBlob, bcText, bcConverted };

// A type not listed here is bound as text. BindPlainValue uses the same classes to decide whether
// a value can skip conversion, so a change here affects both paths.
TBindClass BindClassOf(uint16_t DataType) {
  switch (DataType) {
    case fdtInt8:
    case fdtInt16:
    case fdtInt32:
    case fdtInt64:
    case fdtUInt8:
    case fdtUInt16:
    case fdtUInt32:
      return bcInteger;
    case fdtSingle:
    case fdtFloat:
    case fdtCurrency:
    case fdtBCD:
    case fdtFMTBCD:
      return bcReal;
    case fdtBytes:
    case fdtVarBytes:
    case fdtBlob:
      return bcBlob;
    case fdtBoolean:
    case fdtDate:
    case fdtODBCDate:
    case fdtTime:
    case fdtODBCTime:
    case fdtDateTime:
    case fdtSQLTimeStampOffset:
    case fdtSQLTimeStamp:
      return bcConverted;
    default:
      return bcText;
  }
}

// Folds ASCII letters only; other bytes, such as those of UTF-8 sequences, must match exactly.
bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// Writes neither a terminator nor a bounds check: Out must have room for 3 bytes per unit. That is
// enough, since a surrogate pair takes 4 bytes for its 2 units.
size_t EncodeUtf8Into(std::u16string_view W, char* Out) {
  char* p = Out;
  for (size_t i = 0; i < W.size(); ++i) {
    uint32_t c = W[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < W.size() && W[i + 1] >= 0xDC00 &&
        W[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i consumes the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (W[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and becomes the replacement character.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<size_t>(p - Out);
}

namespace {

// Symbol codes of ':' and '?'.
constexpr int32_t lxColon = 16, lxQuestion = 21;

// Must hold cWideBufferUnits units at 3 bytes each: 65536 * 3 = 196608 bytes fit.
constexpr size_t cUtf8BufferSize = 262145;
constexpr size_t cWideBufferUnits = 65536;

}  // namespace

const TQVCommandClass& TSQLiteCommand::GetClass() const {
  return TQVCommandClassOf<TSQLiteCommand>::Instance();
}

const TSQLInfoClass& TSQLiteCommand::StaticSQLInfoClass() {
  return TSQLInfoClassOf<TSQLiteInfo>::Instance();
}

const TParserClass* TSQLiteCommand::StaticParserClass() {
  return &TParserClassOf<TLiteParser>::Instance();
}

TSQLiteCommand::~TSQLiteCommand() {
  // The statement is finalized first, while Connection can still supply the engine's functions.
  ReleaseStatement();
  if (Connection) Connection->RemoveStatementOwner(this);
}

void TSQLiteCommand::SetConnection(TQVConnection* Value) {
  if (Value == GetConnection()) return;
  // Has to come before the change: the statement belongs to the old connection and is finalized
  // through it.
  if (Statement) Unprepare();
  if (Connection) Connection->RemoveStatementOwner(this);
  TQVCommand::SetConnection(Value);
  // Becomes null for a connection of another class as well; Prepare and InternalExecute then
  // raise.
  Connection = dynamic_cast<TSQLiteConnection*>(Value);
}

void TSQLiteCommand::SetSQL(const std::string& Value) {
  if (Statement) Unprepare();
  TQVCommand::SetSQL(Value);
  NextTail = nullptr;
  // Zero makes the next Prepare copy the new text. Unprepare does this only when there is a
  // statement, and a text of comments alone has none.
  Remaining = 0;
}

bool TSQLiteCommand::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prRowsAffected:
      Value = Variant(RowsAffected);
      return true;
    case prLastInsertId:
      // 64 bits: row ids beyond 2^31 stay whole.
      Value = Variant(Connection ? Connection->LastInsertId : int64_t{0});
      return true;
    default:
      return TQVCommand::GetProp(Prop, Value);
  }
}

void TSQLiteCommand::BreakExec() {
  if (CursorState != csInactive && Connection) Connection->BreakExec();
}

void TSQLiteCommand::CreateProcCall(std::string& ASQL, const std::string&, bool, bool) {
  ASQL.clear();
  throw Exception(LiteConsts::SStoredProcNotSupported);
}

// ---------------------------------------------------------------------------------------------
// Preparing

template <typename F>
int32_t TSQLiteCommand::RetryBusy(F&& Call) {
  // Calls once without waiting, then about every millisecond until the answer is not busy or the
  // time is up; the last busy code is then returned for the caller to raise. BusyTimeout is
  // multiplied up to milliseconds, so 2 allows 2000 ms, and 0 means a single attempt.
  int32_t rc = Call();
  const int64_t limitMs = static_cast<int64_t>(Connection->BusyTimeout) * 1000;
  if (limitMs <= 0 || !IsBusyCode(rc)) return rc;
  // The clock starts at the first busy answer: a call that succeeds reads no clock.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    // Tested after the sleep and before the call, so no new attempt starts once the limit has
    // passed.
    if (elapsed > limitMs) return rc;
    rc = Call();
    if (!IsBusyCode(rc)) return rc;
  }
}

namespace {
uint64_t NextPrepareStamp() noexcept {
  // The first stamp is 1. Relaxed order is enough, because the stamps need only differ from each
  // other and guard no other data.
  static std::atomic<uint64_t> Last{0};
  return Last.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

void TSQLiteCommand::Prepare() {
  if (Statement) return;
  if (!Connection) throw Exception(LiteConsts::SConnectionNotDefined);
  if (Trim(FinalSQL).empty()) throw Exception(LiteConsts::SEmptySQLStatement);
  // Remaining counts the bytes of the text not yet compiled. Zero starts over from the first
  // statement; any other value goes on at Tail.
  if (Remaining == 0) {
    // Tail, NextTail and TextStart point into this copy, so it must not change while they are in
    // use.
    TextBuffer = FinalSQL;
    Remaining = static_cast<int32_t>(TextBuffer.size());
    TextStart = TextBuffer.empty() ? "" : TextBuffer.c_str();
    Tail = TextStart;
    NamelessBound = 0;
  }
  InternalPrepare();
  CursorState = csPrepared;
}

// Compiles the one statement at Tail and moves NextTail and Remaining to what follows. For "SELECT
// 1;  SELECT 2" the 19 bytes drop to 10 after the semicolon and to 8 after the two blanks.
// Statement stays null when the text holds nothing but comments.
void TSQLiteCommand::InternalPrepare() {
  TSQLite3API& api = Connection->GetAPI();
  const int32_t rc = RetryBusy(
      [&] { return api.sqlite3_prepare_v2(api.Handle, Tail, Remaining, &Statement, &NextTail); });
  if (rc != 0) {
    Statement = nullptr;
    CheckError(rc);
  }
  // A client library has no page codec: it would take a key request and leave the file plain.
  if (Statement && !api.Direct &&
      LiteSqlRequestsKey(std::string_view(Tail, NextTail ? static_cast<size_t>(NextTail - Tail)
                                                         : static_cast<size_t>(Remaining)))) {
    // Finalized directly, since this command is not yet in the connection's list of statement
    // owners.
    api.sqlite3_finalize(Statement);
    Statement = nullptr;
    throw Exception(LiteConsts::SEncryptionNotSupported);
  }
  if (Statement) Connection->AddStatementOwner(this);
  PrepareStamp = NextPrepareStamp();
  // Without a tail from the engine, the whole rest counts as consumed.
  if (!NextTail) NextTail = Tail + Remaining;
  Remaining -= static_cast<int32_t>(NextTail - Tail);
  if (Remaining < 0) Remaining = 0;
  // Trailing blanks must not look like a further statement, because InternalExecute goes on while
  // Remaining is above zero. The unsigned cast keeps UTF-8 bytes from 0x80 up from counting as
  // blanks.
  while (Remaining > 0 && static_cast<unsigned char>(*NextTail) <= ' ') {
    ++NextTail;
    --Remaining;
  }
}

// To be called only once the statement is reset or finalized: it may read these bytes until then.
void TSQLiteCommand::ReleaseBoundBlobs() noexcept {
  for (TBlob* blob : BoundBlobs)
    if (blob) TSharedObject::Release(blob);
  BoundBlobs.clear();
}

void TSQLiteCommand::HoldBoundBlob(int32_t Index, TBlob* Blob) {
  // Index counts from 1 as in the engine. Binding parameter 3 first grows the list to three slots
  // and leaves the other two null.
  const auto at = static_cast<size_t>(Index - 1);
  if (BoundBlobs.size() <= at) BoundBlobs.resize(at + 1, nullptr);
  TBlob*& held = BoundBlobs[at];
  if (held == Blob) return;
  TBlob* previous = held;
  // The new reference is taken before the old one is given up. The slot's old binding still points
  // at the previous blob, so the caller must bind the new bytes before the next step.
  held = static_cast<TBlob*>(Blob->AddRef());
  if (previous) TSharedObject::Release(previous);
}

void TSQLiteCommand::ResetStatement() {
  // A reset keeps the engine's bindings, while the blobs behind them are released next. Every
  // parameter must therefore be bound again before another step.
  if (Statement) Connection->GetAPI().sqlite3_reset(Statement);
  ReleaseBoundBlobs();
}

void TSQLiteCommand::ReleaseStatement() noexcept {
  // Finalizing comes before the blobs are released, as their bytes were bound without a copy. The
  // owner list is left to the callers.
  if (Statement && Connection) Connection->GetAPI().sqlite3_finalize(Statement);
  Statement = nullptr;
  ReleaseBoundBlobs();
}

void TSQLiteCommand::Unprepare() {
  if (!Statement) return;
  ReleaseStatement();
  if (Connection) Connection->RemoveStatementOwner(this);
  CursorState = csInactive;
  CommandType = ctUnknown;
  // Makes the next Prepare begin again with the first statement of the text.
  Remaining = 0;
  // Assigning a new vector gives the buffer's memory back, which clear() would not do.
  Utf8Buffer = std::vector<char>();
}

// ---------------------------------------------------------------------------------------------
// Executing

void TSQLiteCommand::Execute() {
  // Three outcomes: success calls OnBatchExecuted(true), an exception calls it with false and goes
  // on to the caller, and refused values call nothing. A command already past csPrepared returns
  // without running again.
  ValuesRefused = false;
  if (CursorState > csPrepared) return;
  try {
    InternalExecute();
  } catch (...) {
    if (!InRecordSetExecute && OnBatchExecuted) OnBatchExecuted(false);
    throw;
  }
  if (!ValuesRefused && !InRecordSetExecute && OnBatchExecuted) OnBatchExecuted(true);
}

// The outer loop takes one batch row at a time, the inner loop the statements of the text. Each
// statement is bound and stepped once, so a query is left standing on its first row for the
// reader.
void TSQLiteCommand::InternalExecute() {
  if (!Connection) throw Exception(LiteConsts::SConnectionNotDefined);
  RowsAffected = 0;
  BatchExecuted = 0;
  ValuesRefused = false;
  bool wasUnprepared = false;
  TSQLite3API& api = Connection->GetAPI();
  struct TAfter {
    TSQLiteCommand& Command;
    bool& WasUnprepared;
    // Runs on every way out, exceptions included. WasUnprepared is held by reference because the
    // row loop sets it only later.
    ~TAfter() {
      try {
        if (TSQLiteConnection* conn = Command.Connection) {
          // The transaction reads the engine again only when its state has changed.
          TSQLite3API& api = conn->GetAPI();
          TQVTransaction& transaction = conn->GetInternalTransaction();
          if (!api.Handle ||
              (api.sqlite3_get_autocommit(api.Handle) == 0) != transaction.GetInTransaction())
            transaction.DetectInTransaction();
        }
      } catch (...) {  // NOLINT(bugprone-empty-catch): the execution's own outcome stands
      }
      // Gives up the statement only if this execution prepared it; one prepared by the caller
      // stays.
      if (WasUnprepared) Command.Unprepare();
    }
  } after{*this, wasUnprepared};
  for (int32_t row = 0; row < BatchIters; ++row) {
    // A text of several statements starts again from its first one.
    if (Statement && Tail != TextStart) {
      ReleaseStatement();
      Connection->RemoveStatementOwner(this);
      Remaining = 0;
    }
    if (!GetPrepared()) {
      // Only the first row counts: later rows may prepare again just because a text of several
      // statements restarts.
      if (row == 0 && CursorState < csPrepared) wasUnprepared = true;
      Remaining = 0;
      Prepare();
    }
    // Nameless markers are numbered from the first parameter again for each row.
    NamelessBound = 0;
    // The blobs held stay: every parameter is bound again before the step.
    if (Statement) api.sqlite3_reset(Statement);
    if (!BindParams(BatchOffset + row)) {
      // Nothing has run: a refusal is taken before the first step only.
      if (row > 0) throw Exception(LiteConsts::SIncorrectParameter);
      // Execute sees this flag and reports neither success nor failure.
      ValuesRefused = true;
      return;
    }
    for (;;) {
      if (!Statement) {
        // Only blanks or comments: a statement that changes nothing.
        LastStepResult = SQLITE_DONE;
        CommandType = ctStatement;
      } else {
        // A statement runs before the next one is compiled, so "CREATE TABLE t(a); INSERT INTO t
        // VALUES(1)" works: the second compiles only once the table exists.
        LastStepResult = RetryBusy([&] { return api.sqlite3_step(Statement); });
        if (LastStepResult != SQLITE_ROW && LastStepResult != SQLITE_DONE)
          CheckError(LastStepResult);
        CommandType =
            api.sqlite3_column_count(Statement) > 0 || IsRowsPragma ? ctCursor : ctStatement;
        if (CommandType != ctCursor) {
          // Summed over statements and rows: a batch of 3 rows that inserts one record each ends
          // at 3.
          RowsAffected += api.sqlite3_changes(api.Handle);
          if (BatchIters > 1 || BatchOffset > 0) ++BatchExecuted;
        }
      }
      if (Remaining <= 0) break;
      // Kept until the next statement is known to exist. In "SELECT 1; -- done" the rest compiles
      // to nothing, so the query comes back as Statement and its row can still be read.
      sqlite3_stmt* previous = Statement;
      Statement = nullptr;
      // Tail now differs from TextStart, which makes BindParams match markers by name and the next
      // batch row restart the text.
      Tail = NextTail;
      try {
        InternalPrepare();
      } catch (...) {
        // Statement is null after a failed compile, so this local pointer is the last one to the
        // old statement.
        api.sqlite3_finalize(previous);
        ReleaseBoundBlobs();
        throw;
      }
      if (!Statement) {
        Statement = previous;
        break;
      }
      api.sqlite3_finalize(previous);
      ReleaseBoundBlobs();
      // Raised rather than flagged as refused, because an earlier statement of the text has
      // already run.
      if (!BindParams(BatchOffset + row)) throw Exception(LiteConsts::SIncorrectParameter);
    }
    // Read after the last statement of the row; a cursor sets it to 0 instead of keeping an older
    // row id.
    Connection->LastInsertId = CommandType != ctCursor
                                   ? static_cast<int64_t>(api.sqlite3_last_insert_rowid(api.Handle))
                                   : 0;
  }
}

// Runs Iters rows from Offset: 10 and 20 take rows 20 to 29. Preparing here, ahead of Execute,
// keeps InternalExecute from dropping the statement itself, so this method does so on both ways
// out.
void TSQLiteCommand::ExecuteBatchRows(int32_t Iters, int32_t Offset) {
  BatchIters = Iters;
  BatchOffset = Offset;
  const bool wasUnprepared = !GetPrepared();
  if (wasUnprepared) Prepare();
  try {
    Execute();
  } catch (...) {
    if (wasUnprepared) Unprepare();
    throw;
  }
  if (wasUnprepared) Unprepare();
}

// ---------------------------------------------------------------------------------------------
// Binding

bool TSQLiteCommand::BindParams(int32_t Row) {
  // False comes only from a binder that refuses the row; parameters that do not fit the markers
  // raise instead.
  if (!Statement) return true;
  TSQLite3API& api = Connection->GetAPI();
  const int32_t n = api.sqlite3_bind_parameter_count(Statement);
  if (n == 0) return true;
  // Binding by position needs one parameter per marker. For ":a, :b, :a" the engine counts 2
  // parameters while ParamsInfo holds 3 places, so names decide. They also decide from the second
  // statement on, where positions no longer start at the first parameter.
  const bool byName = Params.Count() != n || (ParamsInfo.Count() != 0 && ParamsInfo.Count() != n) ||
                      Tail != TextStart;
  if (ParamBinder) {
    // Nameless markers only: they count through the whole text.
    if (byName)
      for (int32_t i = 0; i < n; ++i) {
        const char* name = api.sqlite3_bind_parameter_name(Statement, i + 1);
        if (name && *name) throw Exception(LiteConsts::SIncorrectParameter);
      }
    const int32_t first = byName ? NamelessBound : 0;
    if (first + n > Params.Count()) throw Exception(LiteConsts::SIncorrectParameter);
    if (byName) NamelessBound += n;
    // The share of this statement's markers that the binder covers. With 3 values in the binder, 2
    // used by earlier statements and 4 markers here, own is 1, and the other 3 come from Params.
    const int32_t own = std::clamp(ParamBinder->BoundParamCount() - first, 0, n);
    if (own > 0 && !ParamBinder->BindRow(*this, Statement, first, own, Row)) return false;
    for (int32_t i = own; i < n; ++i) BindParamValue(i + 1, *Params.GetItem(first + i), Row);
    return true;
  }
  for (int32_t i = 0; i < n; ++i) {
    TParamDesc* param = nullptr;
    const char* name = byName ? api.sqlite3_bind_parameter_name(Statement, i + 1) : nullptr;
    if (name && *name) {
      // The engine's name includes the leading marker character, which is skipped.
      const std::string_view key(name + 1);
      for (int32_t k = 0; k < Params.Count() && !param; ++k) {
        TParamDesc* p = Params.GetItem(k);
        auto* lite = dynamic_cast<TSQLiteParamDesc*>(p);
        // BindName is the spelling ParseSQL wrote into the text; it differs from the parameter's
        // name when a quoted name had blanks.
        const std::string_view bindName =
            lite && !lite->BindName.empty() ? std::string_view(lite->BindName) : p->GetName();
        if (EqualsNoCase(bindName, key)) param = p;
      }
      if (!param) throw Exception(LiteConsts::SIncorrectParameter);
    } else {
      // Nameless markers count through the whole text.
      const int32_t at = byName ? NamelessBound++ : i;
      if (at >= Params.Count()) throw Exception(LiteConsts::SIncorrectParameter);
      param = Params.GetItem(at);
    }
    BindParamValue(i + 1, *param, Row);
  }
  return true;
}

// Bound from the parameter's own value: the engine copies what it keeps.
void TSQLiteCommand::BindParamValue(int32_t Index, TParamDesc& Param, int32_t Row) {
  const Variant& value = Param.GetItemRef(Row);
  const uint16_t type = Param.GetDataType();
  // The quick path is tried first; whatever it declines goes through the conversions.
  if (!BindPlainValue(Index, type, value))
    BindParam(Index, type, Param.GetSubDataType(), false, value);
}

// A value already in the engine's form for its data type goes to the engine as it is, without
// the conversions of BindParam; false for any other.
bool TSQLiteCommand::BindPlainValue(int32_t Index, uint16_t DataType, const Variant& Value) {
  const TVarData& v = Value.Data();
  TSQLite3API& api = Connection->GetAPI();
  int32_t rc = 0;
  switch (v.VType) {
    // An empty or null value binds NULL whatever the data type.
    case varEmpty:
    case varNull:
      rc = api.sqlite3_bind_null(Statement, Index);
      break;
    case varInt64:
    case varInteger:
      // An integer for a real, text or date type needs converting, so it is left to BindParam.
      if (BindClassOf(DataType) != bcInteger) return false;
      rc = api.sqlite3_bind_int64(Statement, Index, v.VType == varInt64 ? v.VInt64 : v.VInteger);
      break;
    case varDouble:
      if (BindClassOf(DataType) != bcReal) return false;
      rc = api.sqlite3_bind_double(Statement, Index, v.VDouble);
      break;
    case varString: {
      // Without UTF-8 the text has to be encoded for the connection first, which BindTextValue
      // does.
      if (BindClassOf(DataType) != bcText || !Connection->UseUTF8()) return false;
      const std::string_view text = Value.StringView();
      BindText(Index, text.data(), text.size());
      return true;
    }
    default:
      if (BindClassOf(DataType) != bcBlob) return false;
      BindBlobValue(Index, Value);
      return true;
  }
  if (rc != 0) CheckError(rc);
  return true;
}

// Turns the binder's values for one row into ordinary parameter values and then detaches the
// binder. The values pass through the engine, so each parameter takes the engine's storage class
// as its data type, not the type it had before. If a step raises, the binder stays attached.
void TSQLiteCommand::TakeBinderValues(int32_t Row) {
  if (!ParamBinder) return;
  const int32_t n = std::min(ParamBinder->BoundParamCount(), Params.Count());
  if (n > 0) {
    // The binder binds into a statement that only gives its markers back.
    TSQLite3API& api = Connection->GetAPI();
    // One marker per value: n = 3 gives "SELECT ?,?,?", whose single row is the bound values in
    // order.
    std::string sql = "SELECT ?";
    for (int32_t i = 1; i < n; ++i) sql += ",?";
    sqlite3_stmt* echo = nullptr;
    CheckError(api.sqlite3_prepare_v2(api.Handle, sql.c_str(), static_cast<int>(sql.size()), &echo,
                                      nullptr));
    struct TFinalize {
      TSQLite3API& Api;
      sqlite3_stmt* Stmt;
      // Covers the exceptions below as well; this statement is not known to the connection's owner
      // list.
      ~TFinalize() { Api.sqlite3_finalize(Stmt); }
    } finalize{api, echo};
    if (!ParamBinder->BindRow(*this, echo, 0, n, Row))
      throw Exception(LiteConsts::SIncorrectParameter);
    const int32_t rc = api.sqlite3_step(echo);
    if (rc != SQLITE_ROW) CheckError(rc);
    for (int32_t i = 0; i < n; ++i) {
      TParamDesc& param = *Params.GetItem(i);
      switch (api.sqlite3_column_type(echo, i)) {
        case SQLITE_INTEGER:
          param.SetDataType(fdtInt64);
          param.SetValue(Variant(static_cast<int64_t>(api.sqlite3_column_int64(echo, i))));
          break;
        case SQLITE_FLOAT:
          param.SetDataType(fdtFloat);
          param.SetValue(Variant(api.sqlite3_column_double(echo, i)));
          break;
        case SQLITE_TEXT: {
          // The text is fetched before its length, so that column_bytes counts the same UTF-8
          // form.
          const auto* text = reinterpret_cast<const char*>(api.sqlite3_column_text(echo, i));
          std::string value(text ? text : "",
                            static_cast<size_t>(api.sqlite3_column_bytes(echo, i)));
          param.SetDataType(fdtString);
          param.SetValue(
              Variant(Connection->UseUTF8() ? value : Connection->DecodeText(value.c_str())));
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const uint8_t*>(api.sqlite3_column_blob(echo, i));
          const auto size = static_cast<size_t>(api.sqlite3_column_bytes(echo, i));
          param.SetDataType(fdtVarBytes);
          // The engine gives a null pointer for a blob of no bytes; it becomes an empty byte
          // value, not Null.
          param.SetValue(Variant::FromBytes(std::span<const uint8_t>(data, data ? size : 0)));
          break;
        }
        default:
          // The data type is left as it was, since a NULL tells nothing about it.
          param.SetValue(Variant::Null());
          break;
      }
    }
  }
  ParamBinder = nullptr;
}

void TSQLiteCommand::BindText(int32_t Index, const char* Text, size_t Length) {
  // A null pointer would bind NULL, so an empty text passes "" to stay an empty string.
  // SQLITE_TRANSIENT makes the engine copy the bytes, which lets Utf8Buffer serve the next
  // parameter at once.
  CheckError(Connection->GetAPI().sqlite3_bind_text(Statement, Index, Length ? Text : "",
                                                    static_cast<int>(Length), SQLITE_TRANSIENT));
}

void TSQLiteCommand::BindWideText(int32_t Index, std::u16string_view Text) {
  if (Text.size() <= cWideBufferUnits) {
    // Allocated at the first wide text and kept for later ones until Unprepare.
    if (Utf8Buffer.empty()) Utf8Buffer.resize(cUtf8BufferSize);
    const size_t len = EncodeUtf8Into(Text, Utf8Buffer.data());
    BindText(Index, Utf8Buffer.data(), len);
    return;
  }
  // Longer texts get a buffer of their own at the worst case of 3 bytes per unit, so the shared
  // one never grows.
  std::vector<char> own(Text.size() * 3 + 1);
  const size_t len = EncodeUtf8Into(Text, own.data());
  BindText(Index, own.data(), len);
}

void TSQLiteCommand::BindTextValue(int32_t Index, const Variant& Value) {
  TSQLite3API& api = Connection->GetAPI();
  const TVarType type = Value.VarType();
  if (type == varEmpty || type == varNull) {
    CheckError(api.sqlite3_bind_null(Statement, Index));
  } else if (type == varOleStr || type == varUString) {
    BindWideText(Index, Value.OleStrView());
  } else if (type == varByRef) {
    auto* blob = HeldBlob(Value);
    if (!blob) throw Exception(LiteConsts::SCannotConvertType);
    // Tested before the text is read, so a null blob binds NULL and not an empty string.
    if (blob->IsNull()) {
      CheckError(api.sqlite3_bind_null(Statement, Index));
    } else if (blob->IsUnicode()) {
      BindWideText(Index, blob->GetAsWideString());
    } else {
      const std::string text = blob->GetAsString();
      BindText(Index, text.data(), text.size());
    }
  } else if (type == varString && Connection->UseUTF8()) {
    const std::string_view text = Value.StringView();
    BindText(Index, text.data(), text.size());
  } else {
    // Numbers, dates and other values arrive here and are bound in their string form.
    const std::string text =
        Connection->UseUTF8() ? Value.AsString() : Connection->EncodeText(Value.AsString());
    BindText(Index, text.data(), text.size());
  }
}

void TSQLiteCommand::BindBlobValue(int32_t Index, const Variant& Value) {
  TSQLite3API& api = Connection->GetAPI();
  const TVarType type = Value.VarType();
  if (type == varEmpty || type == varNull) {
    CheckError(api.sqlite3_bind_null(Statement, Index));
  } else if (type == varOleStr || type == varUString) {
    // A wide string is stored as UTF-8 text even in a blob parameter; its UTF-16 bytes are not
    // bound.
    BindWideText(Index, Value.OleStrView());
  } else if (Value.IsArray()) {
    if (!Value.IsByteArray()) throw Exception(LiteConsts::SCannotConvertType);
    const std::vector<uint8_t> bytes = Value.AsBytes();
    // bind_blob with a null pointer binds NULL, and an empty vector may have one. A zeroblob of
    // length 0 keeps "empty" apart from NULL.
    if (bytes.empty())
      CheckError(api.sqlite3_bind_zeroblob(Statement, Index, 0));
    else
      CheckError(api.sqlite3_bind_blob(Statement, Index, bytes.data(),
                                       static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  } else if (type == varByRef) {
    auto* blob = HeldBlob(Value);
    if (!blob) throw Exception(LiteConsts::SCannotConvertType);
    // The bytes are bound from one piece; a blob of one piece is that already.
    const uint8_t* piece = blob->GetFirstPiece();
    if (piece && TPieceHeader::GetNext(piece)) {
      blob->Defrag();
      // Read again, because joining the pieces may leave the old pointer stale.
      piece = blob->GetFirstPiece();
    }
    if (blob->IsNull()) {
      CheckError(api.sqlite3_bind_null(Statement, Index));
    } else if (!piece || TPieceHeader::GetUsed(piece) == 0) {
      CheckError(api.sqlite3_bind_zeroblob(Statement, Index, 0));
    } else {
      // Bound without a copy: the reference held keeps the bytes alive while the statement
      // may read them.
      HoldBoundBlob(Index, blob);
      // The data starts after the piece's header. The blob must not be changed while bound, as the
      // engine reads these very bytes.
      CheckError(api.sqlite3_bind_blob(Statement, Index, piece + TPieceHeader::Size,
                                       TPieceHeader::GetUsed(piece), SQLITE_STATIC));
    }
  } else {
    BindTextValue(Index, Value);
  }
}

void TSQLiteCommand::BindParam(int32_t Index, uint16_t DataType, uint16_t SubDataType, bool IsNull,
                               const Variant& Value) {
  TSQLite3API& api = Connection->GetAPI();
  if (IsNull) {
    CheckError(api.sqlite3_bind_null(Statement, Index));
    return;
  }
  switch (BindClassOf(DataType)) {
    case bcInteger:
      CheckError(api.sqlite3_bind_int64(Statement, Index, Value.AsInt64()));
      return;
    case bcReal:
      CheckError(api.sqlite3_bind_double(Statement, Index, Value.AsDouble()));
      return;
    case bcBlob:
      BindBlobValue(Index, Value);
      return;
    case bcText:
      BindTextValue(Index, Value);
      return;
    case bcConverted:
      break;
  }
  if (DataType == fdtBoolean) {
    // SQLite has no boolean storage class, so the value is stored as the integer 1 or 0.
    CheckError(api.sqlite3_bind_int64(Statement, Index, Value.AsBoolean() ? 1 : 0));
    return;
  }
  if (DataType == fdtSQLTimeStamp && SubDataType == fdtTime) {
    // The time of day of the timestamp, with its fraction.
    const TSQLTimeStamp ts = VarToSQLTimeStamp(Value);
    TDateTimeFields fields{};
    // The date only fills the record; the format below prints hours, minutes and seconds alone.
    fields.Year = 1899;
    fields.Month = 12;
    fields.Day = 30;
    fields.Hour = ts.Hour;
    fields.Minute = ts.Minute;
    fields.Second = ts.Second;
    std::string text = FormatDateTimeFields("hh':'nn':'ss", fields, DefaultFormatSettings());
    text += FractionToText(ts.Fractions, 9);
    BindText(Index, text.data(), text.size());
    return;
  }
  // Dates and times as the connection's texts.
  const std::string text = Connection->GetTypes().ValueToText(DataType, 0, Value);
  BindText(Index, text.data(), text.size());
}

// ---------------------------------------------------------------------------------------------
// The text: parameter markers and statement type

TParsedSQLType TSQLiteCommand::DetectSQLType() {
  // Works from FinalSQL and also stores its answer in SQLType. WITH counts as a select. ALTER is
  // looked for but has no case of its own, so it stays qtUnknown.
  SQLType = qtUnknown;
  TLiteParser parser(FinalSQL);
  parser.InitParser();
  parser.OmitBlank = true;
  parser.OmitComment = true;
  const int32_t code = parser.ToLexemAny(
      {lxCREATE, lxALTER, lxWITH, lxSELECT, lxPRAGMA, lxINSERT, lxUPDATE, lxDELETE, lxDROP});
  switch (code) {
    case lxDELETE:
      SQLType = qtDelete;
      break;
    case lxINSERT:
      SQLType = qtInsert;
      break;
    case lxSELECT:
    case lxWITH:
      SQLType = qtSelect;
      break;
    case lxUPDATE:
      SQLType = qtUpdate;
      break;
    case lxCREATE:
      SQLType = qtCreate;
      break;
    case lxDROP:
      SQLType = qtDrop;
      break;
    case lxPRAGMA: {
      std::string lexem;
      while (parser.GetNext(lexem) != lcEnd)
        if (IsRowsPragmaName(lexem)) {
          SQLType = qtCursor;
          break;
        }
      break;
    }
    default:
      break;
  }
  return SQLType;
}

// Finds the parameter markers and returns the text to prepare. That text equals ASQL except for
// quoted marker names, which are rewritten. SQLType and IsRowsPragma are set on the way.
std::string TSQLiteCommand::ParseSQL(const std::string& ASQL, TParamDescs* AParams,
                                     std::string_view) {
  IsRowsPragma = false;
  SQLType = qtUnknown;
  ParamsInfo.Clear();
  if (!AParams) throw Exception(LiteConsts::SParamsCannotBeNil);
  if (AutoCreateParams) AParams->Clear();
  TLiteParser parser(ASQL);
  parser.InitParser();
  // Blanks are kept as lexemes so that a colon counts as a marker only when its name follows
  // directly.
  parser.OmitBlank = false;
  parser.OmitComment = true;
  parser.Uppercase = false;
  std::string out;
  out.reserve(ASQL.size());
  std::vector<std::pair<std::string, TParamDesc*>> seen;
  std::string lexem;
  bool first = true, pragma = false;
  int32_t ordinal = 0;
  bool afterBackslash = false;
  size_t copied = 0;
  for (;;) {
    // Taken before the lexeme is read, so that it can serve as the start of a marker.
    const int64_t before = parser.GetCurrPos();
    const int32_t code = parser.GetNext(lexem);
    if (code == lcEnd) break;
    if (code == lcBlank) continue;
    if (first) {
      first = false;
      if (code == lxDELETE)
        SQLType = qtDelete;
      else if (code == lxINSERT)
        SQLType = qtInsert;
      else if (code == lxSELECT || code == lxWITH)
        SQLType = qtSelect;
      else if (code == lxUPDATE)
        SQLType = qtUpdate;
      else if (code == lxPRAGMA)
        pragma = true;
    } else if (code == lxPRAGMA) {
      pragma = true;
    } else if (pragma && code != lxColon && code != lxQuestion && IsRowsPragmaName(lexem)) {
      // IsRowsPragma outlives the parse: InternalExecute reads it to treat the statement as a
      // cursor.
      SQLType = qtCursor;
      IsRowsPragma = true;
    }
    if (code != lxColon && code != lxQuestion) {
      afterBackslash = lexem == "\\";
      continue;
    }
    std::string name;
    size_t markerStart = static_cast<size_t>(before);
    size_t markerEnd = static_cast<size_t>(parser.GetCurrPos());
    std::string finalName;
    // A plain '?' gets a made-up name, "p1", "p2" and so on, and stays '?' in the text. After a
    // backslash it is handled like a colon and needs a name behind it.
    if (code == lxQuestion && !afterBackslash) {
      name = "p" + std::to_string(++ordinal);
      finalName = name;
    } else {
      const int32_t next = parser.GetNext(lexem);
      if (!(next == lcIdent || next == lcNumber || next >= 100)) {
        // The lexeme read ahead is no name, so it is put back and examined in its own right; it
        // may start a marker itself.
        parser.Back();
        afterBackslash = false;
        continue;
      }
      name = lexem;
      finalName = name;
      markerEnd = static_cast<size_t>(parser.GetCurrPos());
      // For :"my name" the parameter is called my name, while the text gets :my_name, since an
      // engine marker cannot hold a blank. The text before the marker is copied first, and copied
      // then moves past the original.
      if (GetSQLInfo().IsQuoted(name) && name.size() >= 2) {
        name = name.substr(1, name.size() - 2);
        finalName = name;
        for (char& ch : finalName)
          if (ch == ' ') ch = '_';
        out.append(ASQL, copied, markerStart - copied);
        out.push_back(':');
        out += finalName;
        copied = markerEnd;
      }
    }
    TParamDesc* param = nullptr;
    if (AutoCreateParams) {
      // A name used twice, in whatever ASCII case, shares one parameter, though each place is
      // recorded below.
      for (auto& [n, p] : seen)
        if (EqualsNoCase(n, name)) param = p;
      if (!param) {
        param = AddParam();
        param->SetName(name);
        if (auto* lite = dynamic_cast<TSQLiteParamDesc*>(param)) lite->BindName = finalName;
        seen.emplace_back(name, param);
      }
    } else {
      param = AParams->FindParam(name);
    }
    // The positions refer to ASQL, not to the returned text, where rewritten names shift what
    // follows: :"my name" has 10 characters, :my_name has 8.
    AddParamPosition(name, static_cast<int32_t>(markerStart), static_cast<int32_t>(markerEnd),
                     param);
    afterBackslash = false;
  }
  // Adds what follows the last rewritten marker; with none rewritten, this copies the whole text
  // unchanged.
  out.append(ASQL, copied, std::string::npos);
  return out;
}

}  // namespace tvx
