// The SQL text of a statement (trimming, the procedure-call escape, the "?" markers, the kind),
// its preparation in the core record set, the execution and the result's row descriptor.
#include <sqlext.h>

#include <algorithm>
#include <thread>

#include "access/QVAccessCommand.h"
#include "core/Rtl.h"
#include "core/RtlStrings.h"
#include "memdata/QVParser.h"
#include "odbc/ODBC_Macros.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

// clang-format off
inline constexpr TResString SPrepareNotParsed{"odbc_execute.sprepare", "Internal error on prepare not parsed SQL"};
// clang-format on

// Codes of the core lexer used here.
constexpr int32_t cOpenParen = 8;
constexpr int32_t cCloseParen = 9;
constexpr int32_t cComma = 12;
constexpr int32_t cEquals = 19;
constexpr int32_t cMarker = 21;

bool IsInterrupt(const std::exception& E) {
  auto* Error = dynamic_cast<const EQVError*>(&E);
  return Error && (Error->ErrorCode & 0xFF) == 9;  // the engine's SQLITE_INTERRUPT
}

// Braces are not in the lexer's symbol table: they come as plain symbols.
bool IsSymbol(const TParser& Lexer, int32_t Code, char Symbol) {
  return Code == lcSymbol && Lexer.GetLexem().size() == 1 && Lexer.GetLexem()[0] == Symbol;
}

std::string_view TrimBlanks(std::string_view Text) {
  auto IsBlank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  return Text;
}

}  // namespace

// Marks the statement as running an engine call for the scope. Both sides order their two
// steps sequentially consistently: a cancel that saw the run going is counted before the run's
// end looks at the count, so the end waits for its interrupt to be done.
class TEngineRun {
 public:
  explicit TEngineRun(TODBCStatement& Stmt) : FStmt(Stmt) { FStmt.FEngineRunning.store(true); }
  ~TEngineRun() {
    FStmt.FEngineRunning.store(false);
    while (FStmt.FCancelsInFlight.load() != 0) std::this_thread::yield();
  }
  TEngineRun(const TEngineRun&) = delete;
  TEngineRun& operator=(const TEngineRun&) = delete;

 private:
  TODBCStatement& FStmt;
};

void TODBCStatement::RequestCancel() noexcept {
  FCancelsInFlight.fetch_add(1);
  if (FEngineRunning.load()) InterruptEngine();
  FCancelsInFlight.fetch_sub(1);
}

std::unique_ptr<TParser> NewStatementLexer(TQVCommand& Command, std::string Text) {
  std::unique_ptr<TParser> Lexer = Command.GetParserClass()->Create(std::move(Text));
  Lexer->OmitBlank = false;
  Lexer->OmitComment = true;
  Lexer->QuotedString = true;
  Lexer->Uppercase = false;
  return Lexer;
}

void TODBCStatement::ProcessSQL(std::string Text) {
  Text = std::string(TrimBlanks(Text));
  if (FRecordSet->Active) CloseCursor();
  if (FRecordSet->Prepared) FRecordSet->UnPrepare();
  // The row descriptor described the old text's result; its records point at fields that the
  // next preparation replaces.
  FImplicitIRD->SetCount(0);
  FDeferredPrepare = false;
  FState = ssInactive;
  FHasProcCall = false;
  FProcReturnsValue = false;
  FProcName.clear();
  FProcArgs.clear();
  TranslateEscapes(Text);
  // The other escape clauses become SQLite text; a procedure call keeps its own path.
  if (!FHasProcCall && Text.find('{') != std::string::npos)
    Text = GetConnection().GetMacros().TranslateSQL(Text);
  SetSQL(Text);
  DetectStatementKind();
  CountParamMarkers();
  FImplicitIPD->SetCount(GetParamCount());
  FState = ssSqlParsed;
}

// Finds the procedure-call escape. Scalar, date and other escapes are left in the text for the
// connection's escape translator.
void TODBCStatement::TranslateEscapes(std::string& Text) {
  if (Text.find('{') == std::string::npos) return;
  std::unique_ptr<TParser> Lexer = NewStatementLexer(*FRecordSet->GetCommand(), Text);
  for (int32_t Code = Lexer->GetNextCode(); Code != lcEnd; Code = Lexer->GetNextCode()) {
    if (!IsSymbol(*Lexer, Code, '{')) continue;
    Lexer->OmitBlank = true;
    ParseProcedureCall(*Lexer, Text);
  }
}

void TODBCStatement::ParseProcedureCall(TParser& Lexer, const std::string& Text) {
  int32_t Code = Lexer.GetNextCode();
  if (Code == cMarker) {
    if (Lexer.GetNextCode() != cEquals) {
      Lexer.Back();
      return;
    }
    FProcReturnsValue = true;
    Code = Lexer.GetNextCode();
  }
  if (Code == lcEnd || IsSymbol(Lexer, Code, '}')) return;
  std::string Word = Lexer.GetLexem();
  for (char& C : Word) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  if (Word != "CALL") return;
  FRecordSet->GetCommand()->ClearParams();
  FProcName.clear();
  for (Code = Lexer.GetNextCode();
       Code != lcEnd && !IsSymbol(Lexer, Code, '}') && Code != cOpenParen;
       Code = Lexer.GetNextCode()) {
    FProcName += Lexer.GetLexem();
    FHasProcCall = true;
  }
  if (Code != cOpenParen) return;
  // The arguments: the text between top-level commas, trimmed.
  int32_t Depth = 0;
  int64_t Start = Lexer.GetCurrPos();
  for (Code = Lexer.GetNextCode(); Code != lcEnd; Code = Lexer.GetNextCode()) {
    if (Code == cOpenParen) ++Depth;
    if ((Code == cComma && Depth == 0) || (Code == cCloseParen && Depth == 0)) {
      int64_t Stop = Lexer.GetPrevPos();
      FProcArgs.emplace_back(TrimBlanks(std::string_view(Text).substr(
          static_cast<size_t>(Start), static_cast<size_t>(Stop - Start))));
      Start = Lexer.GetCurrPos();
      if (Code == cCloseParen) break;
    } else if (Code == cCloseParen) {
      --Depth;
    }
  }
}

void TODBCStatement::SetSQL(const std::string& Text) {
  FRecordSet->GetCommand()->SetProp(prKeepSQLUnparsed, Variant(true));
  FRecordSet->SetProp(prKeyFields, Variant(std::string()));
  FRecordSet->SetSQL(Text);
}

void TODBCStatement::DetectStatementKind() {
  TQVCommand& Command = *FRecordSet->GetCommand();
  if (Command.ParsedSQLType == qtUnparsed)
    Command.ParsedSQLType = Command.ParseSQLType(Command.GetSQL());
  TParsedSQLType Type = Command.ParsedSQLType;
  FIsQuery = Type == qtSelect || Type == qtCursor;
  FIsModification = Type == qtInsert || Type == qtUpdate || Type == qtDelete ||
                    Type == qtInsertReturning || Type == qtUpdateReturning;
}

// Every "?" outside strings and comments is one parameter. Its place in the text (1-based)
// goes with it: statements generated from the text put their own markers among the user's.
void TODBCStatement::CountParamMarkers() {
  TQVCommand& Command = *FRecordSet->GetCommand();
  Command.ClearParams();
  Command.ParamsInfo.Clear();
  std::unique_ptr<TParser> Lexer = NewStatementLexer(Command, Command.GetSQL());
  for (int32_t Code = Lexer->GetNextCode(); Code != lcEnd; Code = Lexer->GetNextCode())
    if (Code == cMarker) {
      const auto At = static_cast<int32_t>(std::min<int64_t>(Lexer->GetCurrPos(), INT32_MAX - 1));
      Command.AddParamPosition("", At, At + 1, Command.AddParam());
    }
}

void TODBCStatement::Prepare() {
  if (FState != ssSqlParsed) throw Exception(SPrepareNotParsed);
  ApplyCursorType();
  bool Started = GetConnection().StartTransactionIfNeeded();
  try {
    if (!FRecordSet->Prepared) FRecordSet->Prepare();
    FState = ssPrepared;
    if (FRecordSet->GetCommand()->CommandType == ctCursor) DescribeResultColumns();
    FDeferredPrepare = false;
  } catch (...) {
    if (Started) GetConnection().RollbackTransaction();
    throw;
  }
}

bool TODBCStatement::ReturnsResultSet() const {
  if (FState > ssExecuted) return FRecordSet->IsQuery();
  switch (FRecordSet->GetCommand()->CommandType) {
    case ctStatement:
      return false;
    case ctCursor:
      return true;
    default:
      return FIsQuery;
  }
}

void TODBCStatement::ExecuteRecordSet(TQVRecordSet& Rs, int32_t Iterations) {
  TODBCConnection& Conn = GetConnection();
  if (Conn.IsReadOnly() && Conn.StartReadOnlyTransaction()) {
    try {
      Rs.ExecuteCommand(Iterations, 0);
    } catch (...) {
      Conn.EndReadOnlyTransaction();
      throw;
    }
    Conn.EndReadOnlyTransaction();
    return;
  }
  Rs.ExecuteCommand(Iterations, 0);
}

void TODBCStatement::ExecuteAndOpen(int32_t Iterations) {
  // The kind of a text executed directly is known only once the engine has compiled it;
  // compiling runs nothing.
  if (!FRecordSet->Prepared) FRecordSet->Prepare();
  if (!ReturnsResultSet()) {
    ExecuteRecordSet(*FRecordSet, Iterations);
    FState = ssExecuted;
    Variant Rows;
    FRecordSet->GetCommand()->GetProp(prRowsAffected, Rows);
    // The commands answer a 32-bit count: read without the general conversion.
    FRowCount = Rows.VarType() == varInteger ? Rows.Data().VInteger
                : Rows.IsNull()              ? 0
                                             : Rows.AsInt64();
    return;
  }
  ResetFetchState();
  ApplyFetchMode();
  // The key fields come from the prepared query's fields.
  const bool ByKey = SetSmartFetchKeyFields();
  // Blocks of a direct-buffer cursor are rowsets, read by the fetches (none on opening, as the
  // array size may still change) into the same block; no arrays of an earlier cursor.
  ApplyRowsetSize();
  ClearDirectBuffers(*FRecordSet);
  FRecordSet->BlockRowsInPlace = FRecordSet->DirectBuffersInForce();
  if (ByKey)
    OpenByKey();
  else
    FRecordSet->Open();
  DescribeResultColumns();
  FState = ssFetching;
}

void TODBCStatement::DescribeResultColumns() {
  TODBCDescriptors& Ird = *FImplicitIRD;
  TFieldDescs* Fields = FRecordSet->Fields;
  const int32_t Count = Fields ? Fields->Count() : 0;
  Ird.SetCount(Count);
  int32_t Used = 0;
  for (int32_t I = 0; I < Count; ++I) {
    auto* Field = static_cast<TQVFieldDesc*>(Fields->Items(I));
    if (Field->Hidden) continue;
    static_cast<TIRDesc&>(Ird.GetRecord(++Used)).Field = Field;
  }
  Ird.SetCount(Used);
}

bool TODBCStatement::DoDeferredPrepare(TODBCObject* Report) {
  FDeferredPrepare = false;
  // The outcome is the prepare's own: a call on another handle (the row descriptor) finds the
  // statement's records of its last call still in place.
  TSQLState State = ssHY000;
  std::string Message;
  try {
    TEngineRun Running(*this);
    Prepare();
    return true;
  } catch (const std::exception& E) {
    if (IsInterrupt(E))
      State = ssHY008;
    else
      Message = E.what();
  }
  PostError(State, Message);
  if (Report) Report->PostError(State, Message);
  return false;
}

SQLRETURN TODBCStatement::ExecuteStatement() {
  try {
    TEngineRun Running(*this);
    ExecuteParamSet();
    if (FState != ssNeedParamData && FState != ssParamDataAvailable) AfterExecute();
  } catch (const std::exception& E) {
    // An interrupted run is a cancelled one (SQLCancel from another thread).
    if (IsInterrupt(E))
      PostState(ssHY008);
    else
      PostError(ssHY000, E.what());
    return SQL_ERROR;
  }
  if (GetMaxState() > ss02000) return SQL_ERROR;
  if (FState == ssNeedParamData) return SQL_NEED_DATA;
  if (FState == ssParamDataAvailable) return SQL_PARAM_DATA_AVAILABLE;
  if (!ReturnsResultSet() && IsDataModification() && FRowCount <= 0 &&
      GetConnection().GetODBCVersion() > 2)
    return SQL_NO_DATA;
  return SQLReturnFromState(GetMaxState());
}

}  // namespace tvx
