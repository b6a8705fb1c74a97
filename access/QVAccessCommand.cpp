// The command: parameter scan, statement classification, batch execution and property ids.
#include "access/QVAccessCommand.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "access/QVAccessConnection.h"
#include "access/QVAccessTransaction.h"
#include "core/RtlStrings.h"

namespace tvx {

namespace {

constexpr int32_t cColon = 16;
constexpr int32_t cRightBracket = 9;
constexpr int32_t cComma = 12;
constexpr int32_t cQuestion = 21;
constexpr int32_t cAt = 22;

// Keywords of the SQL list (100 up) and the base lexer's AND, NOT and OR.
bool IsKeywordCode(int32_t Code) { return Code >= 100 || (Code >= 29 && Code <= 31); }

// A token that ends an unnamed marker.
bool IsMarkerEnd(int32_t Code) {
  return Code == lcEnd || Code == cRightBracket || Code == cComma || Code == lcBlank;
}

int32_t ClampPosition(size_t Value) {
  return static_cast<int32_t>(std::min<size_t>(Value, std::numeric_limits<int32_t>::max()));
}

std::unique_ptr<TParser> CreateScanParser(const TParserClass* ParserClass, const std::string& Text,
                                          bool Blanks) {
  if (ParserClass == nullptr) QVAccessAssert("Must be overrided");
  std::unique_ptr<TParser> parser = ParserClass->Create(Text);
  parser->OmitBlank = !Blanks;
  parser->OmitComment = true;
  parser->QuotedString = true;
  parser->DecimalSeparator = '.';
  return parser;
}

}  // namespace

const TParserClass* TQVCommandClass::GetParserClass() const { QVAccessAssert("Must be overrided"); }

TQVCommand::~TQVCommand() = default;

Owned<TSQLInfo> TQVCommand::CreateSQLInfo() {
  return GetClass().GetSQLInfoClass().Create(GetParserClass());
}

TSQLInfo& TQVCommand::GetSQLInfo() {
  if (FConnection != nullptr) return FConnection->GetSQLInfo();
  if (!OwnSQLInfo) OwnSQLInfo = CreateSQLInfo();
  return *OwnSQLInfo;
}

void TQVCommand::ParamMarkerWritten(std::string&, TParser&, TParamDesc*) {}

bool TQVCommand::IsNotParamToken(int32_t, int32_t) const { return false; }

TParamDesc* TQVCommand::AddParam() {
  Owned<TParamDesc> param = GetClass().GetParamDescClass().Create();
  param->SetCommand(this);
  TParamDesc* result = param.get();
  Params.Add(std::move(param));
  return result;
}

void TQVCommand::AddParamPosition(std::string_view Name, int32_t StartPosition, int32_t EndPosition,
                                  TParamDesc* Param) {
  TDAParamInfo* info = ParamsInfo.Add();
  info->ParamName = Name;
  info->ParamRef = Param;
  info->StartPosition = StartPosition;
  info->EndPosition = EndPosition;
}

void TQVCommand::SetSQL(const std::string& Value) {
  ParsedSQLType = qtUnparsed;
  BatchIters = 1;
  BatchOffset = 0;
  SQL = Value;
  FinalSQL = KeepSQLUnparsed ? Value : ParseSQL(Value, &Params);
}

// ---------------------------------------------------------------------------------------------
// The parameter scan

std::string TQVCommand::ParseSQL(const std::string& ASQL, TParamDescs* AParams,
                                 std::string_view Prefix) {
  ParamsInfo.Clear();
  if (AutoCreateParams && AParams != nullptr) AParams->Clear();
  if (ASQL.find_first_of(":?") == std::string::npos) return ASQL;
  ParsedSQLType = qtUnknown;
  TSQLInfo& info = GetSQLInfo();
  std::string builder;
  builder.reserve(ASQL.size() + ASQL.size() / 2);
  std::unique_ptr<TParser> parser = CreateScanParser(GetParserClass(), ASQL, true);
  // Names keep their letter case; keyword codes stay keywords.
  parser->Uppercase = false;
  int32_t index = 0, prevCode = lcBlank;
  size_t mark = 0;
  std::string lexem;
  for (int32_t code = parser->GetNext(lexem); code != lcEnd; code = parser->GetNext(lexem)) {
    if (code == cColon || code == cQuestion) {
      const auto markerStart = static_cast<size_t>(parser->GetCurrPos()) - 1;
      builder.append(ASQL, mark, markerStart - mark);
      HandleMarker(*parser, ASQL, builder, AParams, Prefix, prevCode, index, markerStart);
      ++index;
      mark = static_cast<size_t>(parser->GetCurrPos());
      prevCode = parser->GetLastCode();
      continue;
    }
    if (ParsedSQLType == qtUnknown) {
      switch (code) {
        case lxDELETE:
          ParsedSQLType = qtDelete;
          break;
        case lxINSERT:
          ParsedSQLType = qtInsert;
          break;
        case lxSELECT:
        case lxWITH:
          ParsedSQLType = qtSelect;
          break;
        case lxUPDATE:
          ParsedSQLType = qtUpdate;
          break;
        default:
          if (info.IsCursorStatement(code)) ParsedSQLType = qtCursor;
          break;
      }
    } else if (code == lxRETURNING && info.IsReturningSupported()) {
      if (ParsedSQLType == qtInsert) ParsedSQLType = qtInsertReturning;
      if (ParsedSQLType == qtUpdate) ParsedSQLType = qtUpdateReturning;
    }
    prevCode = code;
  }
  if (mark < ASQL.size()) builder.append(ASQL, mark, std::string::npos);
  return builder;
}

void TQVCommand::HandleMarker(TParser& Parser, const std::string& ASQL, std::string& Builder,
                              TParamDescs* AParams, std::string_view Prefix, int32_t PrevCode,
                              int32_t Index, size_t MarkerStart) {
  std::string text;
  int32_t code = Parser.GetNext(text);
  const bool at = code == cAt;
  if (at) code = Parser.GetNext(text);
  const bool nameToken = code == lcIdent || code == lcNumber || IsKeywordCode(code);
  if ((!nameToken && !IsMarkerEnd(code)) || IsNotParamToken(code, PrevCode)) {
    // Copied as written (a cast's "::", a marker before a string).
    Builder.append(ASQL, MarkerStart, static_cast<size_t>(Parser.GetCurrPos()) - MarkerStart);
    return;
  }
  std::string name;
  if (!nameToken) {
    name = "p" + IntToStr(Index);
    if (code != lcEnd) Parser.Back();  // the terminator is ordinary text
  } else {
    name = at ? "@" + text : text;
    if (code == lcNumber) {
      // The lexer splits "1abc" in two; the name stays whole.
      std::string next;
      if (Parser.GetNext(next) == lcIdent)
        name += next;
      else
        Parser.Back();
    }
  }
  const TSQLInfo& info = GetSQLInfo();
  if (name.size() >= 2 && name.front() == info.LeftQuote() && name.back() == info.RightQuote())
    name = name.substr(1, name.size() - 2);
  if (AParams == nullptr) {
    Builder.append(Prefix);
    Builder.append(name);
    return;
  }
  TParamDesc* param = nullptr;
  if (AutoCreateParams) {
    Owned<TParamDesc> created = GetClass().GetParamDescClass().Create();
    created->SetCommand(this);
    created->SetName(name);
    param = created.get();
    AParams->Add(std::move(created));
  } else if (ParamsInfo.Count() < AParams->Count()) {
    param = AParams->GetItem(ParamsInfo.Count());
  }
  Builder.push_back('?');
  const int32_t start = ClampPosition(Builder.size());
  AddParamPosition(name, start, start == std::numeric_limits<int32_t>::max() ? start : start + 1,
                   param);
  ParamMarkerWritten(Builder, Parser, param);
}

// ---------------------------------------------------------------------------------------------
// Statement classification

TParsedSQLType TQVCommand::ParseSQLType(const std::string& Text) {
  ParsedSQLType = qtUnknown;
  std::unique_ptr<TParser> parser = CreateScanParser(GetParserClass(), Text, false);
  TSQLInfo& info = GetSQLInfo();
  std::string lexem;
  const int32_t code = parser->GetNext(lexem);
  const auto returning = [&](TParsedSQLType Plain, TParsedSQLType WithReturning) {
    return info.IsReturningSupported() && parser->ToLexem(lxRETURNING) == lxRETURNING
               ? WithReturning
               : Plain;
  };
  switch (code) {
    case lxDELETE:
      ParsedSQLType = qtDelete;
      break;
    case lxINSERT:
      ParsedSQLType = returning(qtInsert, qtInsertReturning);
      break;
    case lxUPDATE:
      ParsedSQLType = returning(qtUpdate, qtUpdateReturning);
      break;
    case lxWITH:
      ParsedSQLType = qtSelect;
      break;
    case lxSELECT: {
      const int32_t found = parser->ToLexemAny({lxFROM, lxINTO});
      if (found == lcEnd)
        ParsedSQLType = qtSelectProc;
      else if (found == lxINTO || parser->ToLexem(lxINTO) == lxINTO)
        ParsedSQLType = qtSelectInto;
      else
        ParsedSQLType = qtSelect;
      break;
    }
    default:
      ParsedSQLType = info.IsCursorStatement(code) ? qtCursor : qtUnknown;
      break;
  }
  return ParsedSQLType;
}

bool TQVCommand::IsValidBatchSQL() {
  if (ParsedSQLType == qtUnparsed) DetectSQLType();
  switch (ParsedSQLType) {
    case qtInsert:
    case qtUpdate:
    case qtDelete:
    case qtInsertReturning:
    case qtUpdateReturning:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Preparing and batch execution

void TQVCommand::Prepare() { SetCursorState(csPrepared); }

void TQVCommand::Unprepare() {
  SetCursorState(csInactive);
  if (BatchCommand && BatchCommand->GetPrepared()) BatchCommand->Unprepare();
}

void TQVCommand::CreateBatchCommand() {
  if (BatchCommand) return;
  if (FConnection == nullptr) QVAccessAssert("Connection is not set");
  BatchCommand = FConnection->GetCommandClass().Create();
  BatchCommand->ParentCommand = this;
  BatchCommand->SetConnection(FConnection);
  BatchCommand->SetProp(prKeepSQLUnparsed, Variant(true));
  BatchCommand->TrimFixedChar = TrimFixedChar;
}

std::string TQVCommand::GetBatchSQL(int32_t, int32_t) { return FinalSQL; }

void TQVCommand::ExecuteBatchRows(int32_t Iters, int32_t Offset) {
  if (!BatchCommand) QVAccessAssert("Batch command is not created");
  BatchCommand->SetSQL(GetBatchSQL(Iters, Offset));
  BatchCommand->BatchIters = Iters;
  BatchCommand->BatchOffset = Offset;
  BatchCommand->BatchExecuted = 0;
  BatchCommand->Execute();
}

std::string TQVCommand::BatchSavepointName() const {
  char digits[17];
  std::snprintf(digits, sizeof(digits), "%016" PRIX64,
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
  return std::string("SAVEPOINT_BU_") + digits;
}

void TQVCommand::ExecuteBatch(int32_t Iters, int32_t Offset) {
  if (!IsValidBatchSQL()) throw Exception(DAConsts::SInvalidBatchOperation);
  // In 64 bits: no row count below one, no negative offset, no sum that wraps.
  if (Iters < 1 || Offset < 0) throw Exception(DAConsts::SInvalidBatchParameters);
  if (Params.Count() > 0 &&
      int64_t{Iters} + int64_t{Offset} > int64_t{Params.GetItem(0)->GetArraySize()})
    throw Exception(DAConsts::SInvalidBatchParameters);
  CreateBatchCommand();
  if (FConnection == nullptr) QVAccessAssert("Connection is not set");
  TQVTransaction& tr = FConnection->GetInternalTransaction();
  const bool wasActive = tr.InTransaction;
  struct TUnlock {
    TQVTransaction* Tr;
    ~TUnlock() {
      if (Tr != nullptr) Tr->Unlock();
    }
  } unlock{nullptr};
  if (wasActive) {
    tr.Lock();
    unlock.Tr = &tr;
  }
  std::string savepoint;
  const int32_t max = GetBatchIters(Iters);
  try {
    if ((NeedBatchTransaction() || max != Iters) && !wasActive) tr.StartTransaction();
    if ((NeedBatchSavepoint() || max != Iters) && tr.GetInTransaction() && wasActive) {
      savepoint = BatchSavepointName();
      tr.Savepoint(savepoint);
    }
    ExecuteBatchRows(Iters, Offset);
    if (tr.GetInTransaction() && !wasActive) tr.Commit();
    // The slice's rows stay in the caller's transaction; a savepoint left open would grow the
    // savepoint stack and the engine's sub-journal with every batch until the commit.
    if (!savepoint.empty()) tr.ReleaseSavepoint(savepoint);
  } catch (...) {
    // Undo the slice: to the savepoint inside the caller's transaction, which is then released
    // (ROLLBACK TO keeps it on the stack), or the transaction this call opened. A failing
    // rollback leaves the slice's own error to be raised.
    if (tr.GetInTransaction()) {
      try {
        if (!savepoint.empty()) {
          tr.RollbackToSavepoint(savepoint);
          tr.ReleaseSavepoint(savepoint);
        } else if (!wasActive)
          tr.Rollback();
      } catch (const Exception&) {  // NOLINT(bugprone-empty-catch)
      }
    }
    if (OnBatchExecuted) OnBatchExecuted(false);
    throw;
  }
  if (OnBatchExecuted) OnBatchExecuted(true);
}

// ---------------------------------------------------------------------------------------------
// Property ids

bool TQVCommand::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prAutoCommit:
      AutoCommit = PropAsBoolean(Value);
      return true;
    case prAutoCreateParams: {
      const bool value = PropAsBoolean(Value);
      const bool reparse = value && !AutoCreateParams && !SQL.empty();
      AutoCreateParams = value;
      if (reparse) ReParseSQL();
      return true;
    }
    case prKeepSQLUnparsed:
      KeepSQLUnparsed = PropAsBoolean(Value);
      return true;
    case prQuoteNames:
      QuoteNames = PropAsBoolean(Value);
      return true;
    case prEnableBCD:
      EnableBCD = PropAsBoolean(Value);
      return true;
    case prEnableFMTBCD:
      EnableFMTBCD = PropAsBoolean(Value);
      return true;
    case prCommandFlag29:
    case prCommandFlag31:
    case prCommandFlag92:
      (void)PropAsBoolean(Value);
      return true;
    case prBatchExecuted:
    case prCommandTimeout:
      (void)PropAsInteger(Value);
      return true;
    case prBatchIters:
      BatchIters = PropAsInteger(Value);
      return true;
    case prBatchOffset:
      BatchOffset = PropAsInteger(Value);
      return true;
    default:
      return TQVObject::SetProp(Prop, Value);
  }
}

bool TQVCommand::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prAutoCreateParams:
      Value = Variant(AutoCreateParams);
      return true;
    case prKeepSQLUnparsed:
      Value = Variant(KeepSQLUnparsed);
      return true;
    case prQuoteNames:
      Value = Variant(QuoteNames);
      return true;
    case prCommandFlag29:
      Value = Variant(true);
      return true;
    case prCommandFlag32:
    case prCommandFlag40:
    case prCommandFlag92:
      Value = Variant(false);
      return true;
    case prBatchExecuted:
      Value = Variant(BatchExecuted);
      return true;
    case prCommandTimeout:
      Value = Variant(int32_t{0});
      return true;
    default:
      return TQVObject::GetProp(Prop, Value);
  }
}

}  // namespace tvx
