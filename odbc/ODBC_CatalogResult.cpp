// Catalog results on the statement: the layouts, the statement's result columns and cursor,
// the row builder that sizes each text column to its longest value, and the argument text
// helpers (patterns, quoted lists, conditions, table types).
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "access/QVAccessFields.h"
#include "core/RtlStrings.h"
#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

constexpr TCatalogColumnKind T128 = ckText128, T3 = ckText3, I16 = ckInt16, I32 = ckInt32;

// clang-format off
constexpr TCatalogColumn cTypeInfoColumns[] = {
    {"TYPE_NAME", T128}, {"DATA_TYPE", I16}, {"COLUMN_SIZE", I32}, {"LITERAL_PREFIX", T3},
    {"LITERAL_SUFFIX", T3}, {"CREATE_PARAMS", T128}, {"NULLABLE", I16}, {"CASE_SENSITIVE", I16},
    {"SEARCHABLE", I16}, {"UNSIGNED_ATTRIBUTE", I16}, {"FIXED_PREC_SCALE", I16},
    {"AUTO_UNIQUE_VALUE", I16}, {"LOCAL_TYPE_NAME", T128}, {"MINIMUM_SCALE", I16},
    {"MAXIMUM_SCALE", I16}, {"SQL_DATA_TYPE", I16}, {"SQL_DATETIME_SUB", I16},
    {"NUM_PREC_RADIX", I32}, {"INTERVAL_PRECISION", I16}};
constexpr TCatalogColumn cTablesColumns[] = {
    {"TABLE_CAT", T128}, {"TABLE_SCHEM", T128}, {"TABLE_NAME", T128}, {"TABLE_TYPE", T128},
    {"REMARKS", T128}};
constexpr TCatalogColumn cTablePrivilegesColumns[] = {
    {"TABLE_CAT", T128}, {"TABLE_SCHEM", T128}, {"TABLE_NAME", T128}, {"GRANTOR", T128},
    {"GRANTEE", T128}, {"PRIVILEGE", T128}, {"IS_GRANTABLE", T3}};
constexpr TCatalogColumn cColumnsColumns[] = {
    {"TABLE_CAT", T128}, {"TABLE_SCHEM", T128}, {"TABLE_NAME", T128}, {"COLUMN_NAME", T128},
    {"DATA_TYPE", I16}, {"TYPE_NAME", T128}, {"COLUMN_SIZE", I32}, {"BUFFER_LENGTH", I32},
    {"DECIMAL_DIGITS", I16}, {"NUM_PREC_RADIX", I16}, {"NULLABLE", I16}, {"REMARKS", T128},
    {"COLUMN_DEF", T128}, {"SQL_DATA_TYPE", I16}, {"SQL_DATETIME_SUB", I16},
    {"CHAR_OCTET_LENGTH", I32}, {"ORDINAL_POSITION", I32}, {"IS_NULLABLE", T3}};
constexpr TCatalogColumn cColumnPrivilegesColumns[] = {
    {"TABLE_CAT", T128}, {"TABLE_SCHEM", T128}, {"TABLE_NAME", T128}, {"COLUMN_NAME", T128},
    {"GRANTOR", T128}, {"GRANTEE", T128}, {"PRIVILEGE", T128}, {"IS_GRANTABLE", T3}};
constexpr TCatalogColumn cPrimaryKeysColumns[] = {
    {"TABLE_CAT", T128}, {"TABLE_SCHEM", T128}, {"TABLE_NAME", T128}, {"COLUMN_NAME", T128},
    {"KEY_SEQ", I16}, {"PK_NAME", T128}};
constexpr TCatalogColumn cForeignKeysColumns[] = {
    {"PKTABLE_CAT", T128}, {"PKTABLE_SCHEM", T128}, {"PKTABLE_NAME", T128},
    {"PKCOLUMN_NAME", T128}, {"FKTABLE_CAT", T128}, {"FKTABLE_SCHEM", T128},
    {"FKTABLE_NAME", T128}, {"FKCOLUMN_NAME", T128}, {"KEY_SEQ", I16}, {"UPDATE_RULE", I16},
    {"DELETE_RULE", I16}, {"FK_NAME", T128}, {"PK_NAME", T128}, {"DEFERRABILITY", I16}};
constexpr TCatalogColumn cSpecialColumnsColumns[] = {
    {"SCOPE", I16}, {"COLUMN_NAME", T128}, {"DATA_TYPE", I16}, {"TYPE_NAME", T128},
    {"COLUMN_SIZE", I32}, {"BUFFER_LENGTH", I32}, {"DECIMAL_DIGITS", I16}, {"PSEUDO_COLUMN", I16}};
// ASC_OR_DESC is the one column of kind ckFixedText1 in these layouts. It gets its own subtype and
// is left out of the shrinking in LayOutCatalogColumns.
constexpr TCatalogColumn cStatisticsColumns[] = {
    {"TABLE_CAT", T128}, {"TABLE_SCHEM", T128}, {"TABLE_NAME", T128}, {"NON_UNIQUE", I16},
    {"INDEX_QUALIFIER", T128}, {"INDEX_NAME", T128}, {"TYPE", I16}, {"ORDINAL_POSITION", I16},
    {"COLUMN_NAME", T128}, {"ASC_OR_DESC", ckFixedText1}, {"CARDINALITY", I32}, {"PAGES", I32},
    {"FILTER_CONDITION", T128}};
constexpr TCatalogColumn cProceduresColumns[] = {
    {"PROCEDURE_CAT", T128}, {"PROCEDURE_SCHEM", T128}, {"PROCEDURE_NAME", T128},
    {"NUM_INPUT_PARAMS", I32}, {"NUM_OUTPUT_PARAMS", I32}, {"NUM_RESULT_SETS", I32},
    {"REMARKS", T128}, {"PROCEDURE_TYPE", I16}};
constexpr TCatalogColumn cProcedureColumnsColumns[] = {
    {"PROCEDURE_CAT", T128}, {"PROCEDURE_SCHEM", T128}, {"PROCEDURE_NAME", T128},
    {"COLUMN_NAME", T128}, {"COLUMN_TYPE", I16}, {"DATA_TYPE", I16}, {"TYPE_NAME", T128},
    {"COLUMN_SIZE", I32}, {"BUFFER_LENGTH", I32}, {"DECIMAL_DIGITS", I16},
    {"NUM_PREC_RADIX", I16}, {"NULLABLE", I16}, {"REMARKS", T128}, {"COLUMN_DEF", T128},
    {"SQL_DATA_TYPE", I16}, {"SQL_DATETIME_SUB", I16}, {"CHAR_OCTET_LENGTH", I32},
    {"ORDINAL_POSITION", I32}, {"IS_NULLABLE", T3}};
// clang-format on

// The record store keeps inline texts up to this many bytes; longer ones go out of line.
constexpr size_t cMaxInlineText = 65535;

// Relies on the enumeration placing the text kinds up to ckFixedText1 and the integers after it. A
// text kind added behind them would be laid out as a 32-bit integer.
bool IsText(TCatalogColumnKind Kind) { return Kind <= ckFixedText1; }

// The declared size of a text column before the actual values are looked at. Integers give -1,
// which AddCatalogColumnEx turns into length 0.
int32_t NominalSize(TCatalogColumnKind Kind) {
  switch (Kind) {
    case ckText128:
      return 128;
    case ckText3:
      return 3;
    case ckFixedText1:
      return 1;
    default:
      return -1;
  }
}

uint16_t KindDataType(TCatalogColumnKind Kind) {
  if (IsText(Kind)) return fdtString;
  return Kind == ckInt16 ? fdtInt16 : fdtInt32;
}

// The cast matters where char is signed: without it, bytes from 128 up would be negative and
// trimmed as blanks. Tabs, line ends and other control characters count as blanks.
bool IsBlankChar(char C) { return static_cast<unsigned char>(C) <= 32; }

std::string TrimText(std::string_view S) {
  // For a text of blanks only, B reaches E, the second loop does not run and the result is empty.
  size_t B = 0, E = S.size();
  while (B < E && IsBlankChar(S[B])) ++B;
  while (E > B && IsBlankChar(S[E - 1])) --E;
  return std::string(S.substr(B, E - B));
}

// Builds an SQL literal by doubling each apostrophe, so O'Neil becomes 'O''Neil' and the value
// cannot end the literal early.
void AppendQuoted(std::string& Out, std::string_view Value) {
  Out += '\'';
  for (char C : Value) {
    Out += C;
    if (C == '\'') Out += '\'';
  }
  Out += '\'';
}

}  // namespace

// The spans point at constants with static lifetime, so callers may keep them. Each result needs a
// layout with at least one column, because the row code divides by its size.
std::span<const TCatalogColumn> CatalogLayout(TODBCCatalogResult Result) {
  switch (Result) {
    case crTypeInfo:
      return cTypeInfoColumns;
    case crTables:
      return cTablesColumns;
    case crTablePrivileges:
      return cTablePrivilegesColumns;
    case crColumns:
      return cColumnsColumns;
    case crColumnPrivileges:
      return cColumnPrivilegesColumns;
    case crPrimaryKeys:
      return cPrimaryKeysColumns;
    case crForeignKeys:
      return cForeignKeysColumns;
    case crSpecialColumns:
      return cSpecialColumnsColumns;
    case crStatistics:
      return cStatisticsColumns;
    case crProcedures:
      return cProceduresColumns;
    case crProcedureColumns:
      return cProcedureColumnsColumns;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Argument texts

bool HasWildcards(std::string_view S) {
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '%') return true;
    // An underscore directly after a backslash is taken literally: MY_TAB has a wildcard, MY\_TAB
    // does not.
    if (S[I] == '_' && (I == 0 || S[I - 1] != '\\')) return true;
  }
  return false;
}

void ToQuotedList(std::string& Result, std::string_view Text) {
  // The trimmed copy is made before Result is cleared, so Text may be a view of Result itself.
  const std::string Trimmed = TrimText(Text);
  Result.clear();
  char Prev = 0;
  for (char C : Trimmed) {
    // Existing apostrophes are dropped because the list is quoted afresh: both TABLE, VIEW and
    // 'TABLE', 'VIEW' end as 'TABLE','VIEW'.
    if (C == '\'') {
      // dropped; the blank rule still looks at it
    } else if (C == ' ' && (Prev == ' ' || Prev == '\'' || Prev == ',')) {
      // a blank after a blank, an apostrophe or a comma is dropped
    } else if (C == ',') {
      Result += "','";
    } else {
      Result += C;
    }
    // Prev is the character as it came in, even if it was dropped. Two blanks inside SYSTEM TABLE
    // therefore shrink to one: the first follows M and stays, the second follows a blank and goes.
    Prev = C;
  }
  // The outer apostrophes are added last, and an empty text stays empty and does not become a pair
  // of quotes.
  if (!Result.empty()) Result = "'" + Result + "'";
}

// Appends one comparison to Where. With metadata-id on, column NAME and value " ab " give
// UPPER(NAME) = 'AB', even if UseLike is set. Column and EscapeClause go into the SQL as they are,
// so they must be SQL fragments and not user text.
void AddCondition(std::string& Where, std::string_view Column, std::string_view Value, bool UseLike,
                  bool MetadataId, std::string_view EscapeClause) {
  std::string V = TrimText(Value);
  std::string Col(Column);
  if (MetadataId) {
    // Identifiers fold as the engine folds them: ASCII letters only.
    for (char& C : V)
      if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    // The column has to be folded along with the value, otherwise names stored in mixed case would
    // not match.
    Col = "UPPER(" + Col + ")";
  }
  // The joining word depends on what Where already holds, so calls can be chained in any order,
  // starting from an empty string.
  if (!Where.empty()) Where += " AND ";
  Where += Col;
  if (UseLike && !MetadataId) {
    Where += " LIKE ";
    AppendQuoted(Where, V);
    // The escape clause belongs to LIKE and is left out of the equality form below.
    Where += EscapeClause;
  } else {
    Where += " = ";
    AppendQuoted(Where, V);
  }
}

std::vector<std::string> SplitTableTypes(std::string_view Text) {
  std::string S;
  // An empty text stands for all types and becomes the single part "%". Apostrophes are removed
  // before the split, so a comma inside quotes separates as well.
  for (char C : Text.empty() ? std::string_view("%") : Text)
    if (C != '\'') S += C;
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    // The part after the last comma is added before the loop ends, so the result has at least one
    // element. Empty parts are kept: A,,B gives A, an empty text and B.
    const size_t Comma = S.find(',', Start);
    Parts.push_back(TrimText(std::string_view(S).substr(
        Start, Comma == std::string::npos ? std::string::npos : Comma - Start)));
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
  return Parts;
}

// ---------------------------------------------------------------------------------------------
// The statement's side

void TODBCStatement::ResetCursor() {
  // Takes the statement back to a state without SQL or result: the cursor is closed before the
  // preparation is dropped, and the fields go last, since an open cursor still uses them.
  if (FRecordSet->Active) CloseCursor();
  if (FRecordSet->Prepared) FRecordSet->UnPrepare();
  FRecordSet->ClearFields();
  // The old text must not run again once the catalog result is closed.
  FRecordSet->SetSQL(std::string());
  // The implicit row descriptor described the old columns; SetCatalogResultOpen describes the new
  // ones once the result is laid out.
  FImplicitIRD->SetCount(0);
  // Without this, a prepare put off earlier would still be marked as due although its text is
  // gone.
  FDeferredPrepare = false;
  FState = ssInactive;
}

void TODBCStatement::AddCatalogColumnEx(const std::string& Name, uint16_t DataType, int32_t Size,
                                        uint16_t SubType) {
  std::unique_ptr<TFieldDesc> Field = FRecordSet->CreateFieldDesc();
  // The count is taken before the field is added, so the first column gets FieldNo 1 and
  // ActualFieldNo 0. Column order is simply the order of these calls.
  const int32_t N = FRecordSet->Fields->Count();
  Field->FieldNo = static_cast<uint16_t>(N + 1);
  Field->ActualFieldNo = N;
  Field->Name = Name;
  Field->ActualName = Name;
  Field->SetDataType(DataType);
  Field->SetSubDataType(SubType);
  const int32_t Length = Size < 0 ? 0 : Size;
  // The buffer size comes from the record set, because it depends on the data type and not just on
  // the text length.
  Field->Size = FRecordSet->GetBufferSize(DataType, Length);
  if (Field->HasValueLen()) {
    // Length has 16 bits and is capped at 65535, while DBLength keeps the full value.
    // LayOutCatalogColumns may later shrink Length and leaves DBLength alone.
    Field->Length = static_cast<uint16_t>(std::min<int32_t>(Length, 65535));
    static_cast<TQVFieldDesc&>(*Field).DBLength = Length;
  } else {
    Field->Length = 0;
    static_cast<TQVFieldDesc&>(*Field).DBLength = Field->Size;
  }
  FRecordSet->Fields->Add(std::move(Field));
}

void TODBCStatement::SetCatalogResultOpen(bool Open) {
  // Passing false does nothing; closing goes through the cursor code.
  if (!Open) return;
  ResetFetchState();
  FRecordSet->SetDirectBuffers(false);
  FRecordSet->SetProp(prUniDirectional, Variant(false));
  // The columns must already be laid out here, as the description is taken from them.
  DescribeResultColumns();
  // From now on CatalogCall answers 24000 for this statement until its state drops below
  // ssFetching again.
  FState = ssFetching;
}

// ---------------------------------------------------------------------------------------------
// The builder

void TODBCCatalogMetaData::BuildColumns(TODBCStatement& Stmt, TODBCCatalogResult Result) {
  // No column is created yet: the widths depend on the longest values, so this just notes the
  // result and starts an empty row list. FinishCatalogResult makes the columns.
  FResult = Result;
  FRows.clear();
  const uint64_t Max = Stmt.GetMaxRows();
  // A limit of 0 means no limit, and so does one above INT32_MAX.
  FMaxRows = Max >= 1 && Max <= INT32_MAX ? Max : 0;
}

// Rows are kept in one flat list, Count cells each. For the five columns of crTables and a limit
// of 2, the list holds 10 cells after two rows, 10 / 5 reaches 2 and further rows are dropped
// silently.
void TODBCCatalogMetaData::AddRow(TODBCStatement&, std::span<const Variant> Values) {
  const size_t Count = CatalogLayout(FResult).size();
  if (FMaxRows && FRows.size() / Count >= FMaxRows) return;
  // Missing or empty values are stored as null and surplus ones ignored, so each row has exactly
  // Count cells. The divisions by Count depend on that.
  for (size_t I = 0; I < Count; ++I)
    FRows.push_back(I < Values.size() && !Values[I].IsEmpty() ? Values[I] : Variant::Null());
}

// Works as AddRow does but takes the values over, so the caller must fill the array again before
// the next row. A row beyond the limit leaves them untouched.
void TODBCCatalogMetaData::MoveRow(TODBCStatement&, std::span<Variant> Values) {
  const size_t Count = CatalogLayout(FResult).size();
  if (FMaxRows && FRows.size() / Count >= FMaxRows) return;
  for (size_t I = 0; I < Count; ++I)
    FRows.push_back(I < Values.size() && !Values[I].IsEmpty() ? std::move(Values[I])
                                                              : Variant::Null());
}

void TODBCCatalogMetaData::EmptyResult(TODBCStatement& Stmt, TODBCCatalogResult Result) {
  // This drops any rows collected before, so the result opens with its columns and no records.
  BuildColumns(Stmt, Result);
  FinishCatalogResult(Stmt);
}

// How a column's values are stored, decided once per result: raw bytes for texts kept inline
// and for integers, the variant store for texts held out of line.
enum TCatalogWriter : uint8_t { wText, wVariant, wInt16, wInt32 };

// Lays out the result's columns, each text column declared Longest bytes wide (at least its
// nominal size); beyond what a record keeps inline, the column holds its texts out of line.
// A record keeps room for the answer's longest text only, and for the default names written
// into the result afterwards: the declared length, which the column reports, stays.
static std::vector<TCatalogWriter> LayOutCatalogColumns(TODBCStatement& Stmt,
                                                        std::span<const TCatalogColumn> Layout,
                                                        std::span<const size_t> Longest) {
  const size_t Count = Layout.size();
  // Room for the default names is needed even if the answer holds shorter texts or none, because
  // they may be written into the records later.
  const size_t MinRoom = std::max(TODBCCatalogMetaData::GetDefaultCatalogName().size(),
                                  TODBCCatalogMetaData::GetDefaultSchemaName().size());
  std::vector<TCatalogWriter> Writers(Count);
  TQVRecordSet& Rs = Stmt.GetRecordSet();
  for (size_t C = 0; C < Count; ++C) {
    const TCatalogColumnKind Kind = Layout[C].Kind;
    uint16_t DataType = KindDataType(Kind);
    // Text starts as inline here and is switched to the variant writer below if the longest value
    // does not fit a record.
    Writers[C] = Kind == ckInt16 ? wInt16 : Kind == ckInt32 ? wInt32 : wText;
    int32_t Size = NominalSize(Kind);
    // A 128-byte column whose longest text has 300 bytes is declared with 300. At 70000 bytes it
    // becomes a memo and its declared size stays 128.
    if (IsText(Kind) && Longest[C] > static_cast<size_t>(Size)) {
      if (Longest[C] > cMaxInlineText) {
        DataType = fdtMemo;
        Writers[C] = wVariant;
      } else {
        Size = static_cast<int32_t>(Longest[C]);
      }
    }
    Stmt.AddCatalogColumnEx(Layout[C].Name, DataType, Size,
                            Kind == ckFixedText1 ? uint16_t{fdtReserved5} : uint16_t{0});
    const auto Room = static_cast<int32_t>(std::max(Longest[C], MinRoom));
    // With a longest text of 20 bytes and default names no longer than that, a 128-byte column
    // keeps 20 bytes per record while DBLength still says 128. Memo and integer columns have other
    // writers and are skipped.
    if (Writers[C] == wText && Kind != ckFixedText1 && Room < Size) {
      // Layout index and field index agree only if the record set had no fields on entry, which
      // ResetCursor provides.
      TFieldDesc* Field = Rs.Fields->Items(static_cast<int32_t>(C));
      Field->Length = static_cast<uint16_t>(Room);
      Field->Size = Rs.GetBufferSize(DataType, Room);
    }
  }
  Rs.SmartFetchState = sfNone;
  // The setting is switched off just for InitFields and restored on both ways out, so a failure
  // does not leave the record set changed.
  const bool AutoInit = Rs.AutoInitFields;
  Rs.AutoInitFields = false;
  try {
    Rs.InitFields();
  } catch (...) {
    Rs.AutoInitFields = AutoInit;
    throw;
  }
  Rs.AutoInitFields = AutoInit;
  Rs.InitData();
  return Writers;
}

static void OpenCatalogRecords(TODBCStatement& Stmt, const std::string& SortFields) {
  TQVRecordSet& Rs = Stmt.GetRecordSet();
  Rs.Active = true;
  Stmt.SetCatalogResultOpen(true);
  // Sorting waits until the result is open and all its records are in place.
  if (!SortFields.empty()) Rs.SetIndexFieldNames(SortFields);
  // Adding the records left the position at the end, so without this the first fetch would not
  // start at the first row.
  Rs.SetToBegin();
}

// The blob objects of a record buffer, for out-of-line texts: made for each record, and
// released unless the record added takes them.
class TRecordObjects {
 public:
  // With Used false the object does nothing: Create returns at once and the destructor finds
  // nothing pending.
  TRecordObjects(TQVRecordSet& Rs, uint8_t* RecBuf, bool Used) noexcept
      : FRs(Rs), FRecBuf(RecBuf), FUsed(Used) {}
  // A copy would release the same blob objects a second time.
  TRecordObjects(const TRecordObjects&) = delete;
  TRecordObjects& operator=(const TRecordObjects&) = delete;
  ~TRecordObjects() {
    if (FPending) FRs.FreeComplexFields(FRecBuf, true);
  }
  // After the record is initialised and before its values are written.
  void Create() {
    if (!FUsed) return;
    // Marked before the creation starts, so that objects made by a call that fails halfway are
    // released too.
    FPending = true;
    FRs.CreateComplexFields(FRecBuf, true);
  }
  // The record about to be added owns them from now on.
  void Release() noexcept { FPending = false; }

 private:
  TQVRecordSet& FRs;
  uint8_t* FRecBuf;
  bool FUsed, FPending = false;
};

// Appends RowCount records, Fill(R, RecBuf, Objects) writing record R; a failure leaves none.
template <typename F>
static void AppendCatalogRecords(TQVRecordSet& Rs, size_t RowCount, bool OutOfLine, F&& Fill) {
  // One buffer serves all records and is freed on every way out, including exceptions.
  const std::unique_ptr<uint8_t, void (*)(uint8_t*) noexcept> RecBuf(Rs.AllocRecBuf(),
                                                                     &TData::FreeRecBuf);
  std::memset(RecBuf.get(), 0, static_cast<size_t>(Rs.Layout.RecordSize));
  // Declared after RecBuf and therefore destroyed before it: the destructor still has to find the
  // blob objects through the buffer.
  TRecordObjects Objects(Rs, RecBuf.get(), OutOfLine);
  try {
    for (size_t R = 0; R < RowCount; ++R) {
      Fill(R, RecBuf.get(), Objects);
      // Ownership is given up before the record is added. If AddRecord throws, the destructor does
      // not free objects that the record store may already hold.
      Objects.Release();
      Rs.AddRecord(RecBuf.get());
      Rs.TMemData::SetToEnd();
    }
  } catch (...) {
    // Records added so far are discarded and the store is set up again empty before the error goes
    // on to the caller.
    Rs.FreeData();
    Rs.InitData();
    throw;
  }
}

// Works in two passes: the first measures the texts, as the columns cannot be laid out without
// their longest values, and the second writes the records. BuildColumns must have set FResult, and
// the record set must have no fields. Capture, if given, receives what ReplayCatalogResult needs
// to repeat the result.
void TODBCCatalogMetaData::FinishCatalogResult(TODBCStatement& Stmt, const std::string& SortFields,
                                               TCatalogRecords* Capture) {
  const std::span<const TCatalogColumn> Layout = CatalogLayout(FResult);
  const size_t Count = Layout.size();
  // The rows leave the builder at once, so it holds none even if a later step throws. The clear is
  // needed because a moved-from vector has no guaranteed content.
  std::vector<Variant> Rows = std::move(FRows);
  FRows.clear();
  const size_t RowCount = Rows.size() / Count;

  std::vector<size_t> Longest(Count, 0);
  for (size_t R = 0; R < RowCount; ++R)
    for (size_t C = 0; C < Count; ++C) {
      // Cells lie row by row: with five columns, row 2 and column 1 are at index 11.
      Variant& V = Rows[R * Count + C];
      if (!IsText(Layout[C].Kind) || V.IsNull()) continue;
      // Other variant types are turned into strings in place, because the second pass reads these
      // cells as string views.
      if (V.VarType() != varString) V = Variant(V.AsString());
      Longest[C] = std::max(Longest[C], V.StringView().size());
    }

  const std::vector<TCatalogWriter> Writers = LayOutCatalogColumns(Stmt, Layout, Longest);
  TQVRecordSet& Rs = Stmt.GetRecordSet();
  // Records holding out-of-line texts point to blob objects of their own: never kept.
  const bool OutOfLine = std::find(Writers.begin(), Writers.end(), wVariant) != Writers.end();
  if (Capture) {
    Capture->Images.clear();
    Capture->Kept = !OutOfLine;
    Capture->Longest = Longest;
    // The record size is known only after the layout. It is kept so that a replay can tell whether
    // its own layout still matches.
    Capture->RecordSize = static_cast<size_t>(Rs.Layout.RecordSize);
    Capture->RowCount = RowCount;
    if (Capture->Kept) Capture->Images.reserve(RowCount * Capture->RecordSize);
  }
  AppendCatalogRecords(Rs, RowCount, OutOfLine, [&](size_t R, uint8_t* RecBuf, auto& Objects) {
    // The buffer still holds the previous record, so it is initialised each time. A null cell is
    // then simply skipped and does not show the value of the row before.
    Rs.InitRecord(RecBuf);
    Objects.Create();
    for (size_t C = 0; C < Count; ++C) {
      const Variant& V = Rows[R * Count + C];
      if (V.IsNull()) continue;
      TFieldDesc* Field = Rs.Fields->Items(static_cast<int32_t>(C));
      switch (Writers[C]) {
        case wText: {
          const std::string_view Text = V.StringView();
          // The length fits 16 bits, since a column whose longest text exceeds 65535 bytes was
          // given wVariant.
          Rs.PutField(Field, RecBuf, Text.data(), static_cast<uint16_t>(Text.size()));
          break;
        }
        case wInt16: {
          // PutField takes raw bytes and a size, so the value is first brought to the width of the
          // column.
          const auto Value = static_cast<int16_t>(V.AsInteger());
          Rs.PutField(Field, RecBuf, &Value, sizeof Value);
          break;
        }
        case wInt32: {
          const int32_t Value = V.AsInteger();
          Rs.PutField(Field, RecBuf, &Value, sizeof Value);
          break;
        }
        case wVariant:
          Rs.PutFieldAsVariant(Field, RecBuf, V);
          break;
      }
    }
    // The image is taken when all fields are written, before the record goes to the store. Images
    // lie end to end, so record R starts at R * RecordSize.
    if (Capture && Capture->Kept)
      Capture->Images.insert(Capture->Images.end(), RecBuf, RecBuf + Capture->RecordSize);
  });
  OpenCatalogRecords(Stmt, SortFields);
}

// Rebuilds a captured result by copying whole records, without visiting single values. FResult
// must name the same result as at the capture. False means that nothing was opened and the caller
// has to build the rows itself.
bool TODBCCatalogMetaData::ReplayCatalogResult(TODBCStatement& Stmt,
                                               const TCatalogRecords& Records) {
  const std::span<const TCatalogColumn> Layout = CatalogLayout(FResult);
  // Records with out-of-line texts have no images, and a different number of columns shows that
  // the capture belongs to another layout.
  if (!Records.Kept || Records.Longest.size() != Layout.size()) return false;
  FRows.clear();
  LayOutCatalogColumns(Stmt, Layout, Records.Longest);
  TQVRecordSet& Rs = Stmt.GetRecordSet();
  // The layout also depends on the default names: if they have grown longer since the capture,
  // records may be larger and the old images no longer fit.
  if (static_cast<size_t>(Rs.Layout.RecordSize) != Records.RecordSize) {
    // Without this, building the result afterwards would append a second set of columns behind
    // these.
    Rs.ClearFields();
    return false;
  }
  AppendCatalogRecords(Rs, Records.RowCount, false, [&](size_t R, uint8_t* RecBuf, auto&) {
    // A plain byte copy is enough because kept images hold no pointers to blob objects, which is
    // also why false is passed for OutOfLine.
    std::memcpy(RecBuf, Records.Images.data() + R * Records.RecordSize, Records.RecordSize);
  });
  // No sort fields are given, so the records appear in the order in which they were captured.
  OpenCatalogRecords(Stmt, {});
  return true;
}

}  // namespace tvx
