// Keyset-driven and dynamic cursors: the shape of a query its key set can stand for, the key
// columns the record set asks the catalog for, the opening of a cursor read by key with its
// fall back to a static cursor, and the loading of rows by key during a fetch.
#include "odbc/ODBC_Keyset.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "access/QVAccessSQLInfo.h"
#include "core/RtlStrings.h"
#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_Statement.h"
#include "sqlite/LiteCommand.h"

namespace tvx {

namespace {

using H = TItemHeader;

// Codes of the core lexer.
constexpr int32_t cOpenParen = 8;
constexpr int32_t cCloseParen = 9;
constexpr int32_t cDot = 14;
constexpr int32_t cMarker = 21;

// The engine's aggregate functions; a query with one gives one row for many.
// clang-format off
constexpr std::array<std::string_view, 10> cAggregates{
    "count", "sum", "avg", "min", "max", "total", "group_concat", "string_agg",
    "json_group_array", "json_group_object"};
// clang-format on

bool IsAggregate(const std::string& Name) {
  return std::any_of(cAggregates.begin(), cAggregates.end(),
                     [&](std::string_view A) { return SameText(Name, A); });
}

// Words that end the keyable shape wherever they stand at the top level; EXCEPT, WINDOW, OVER
// and FILTER are not keywords of the lexer.
bool EndsShape(int32_t Code, const std::string& Lexem) {
  switch (Code) {
    case lxGROUP:
    case lxHAVING:
    case lxLIMIT:
    case lxOFFSET:
    case lxUNION:
    case lxINTERSECT:
    case lxMINUS:
      return true;
    default:
      return SameText(Lexem, "EXCEPT") || SameText(Lexem, "WINDOW") || SameText(Lexem, "OVER") ||
             SameText(Lexem, "FILTER");
  }
}

// A name without its quotes ("", [] or ``), doubled quotes made single.
std::string Bare(const std::string& Name) {
  if (Name.size() < 2) return Name;
  const char Left = Name.front();
  const char Right = Left == '[' ? ']' : Left;
  if ((Left != '"' && Left != '`' && Left != '[') || Name.back() != Right) return Name;
  std::string Out;
  for (size_t I = 1; I + 1 < Name.size(); ++I) {
    Out += Name[I];
    if (Name[I] == Right && Left != '[' && I + 2 < Name.size() && Name[I + 1] == Right) ++I;
  }
  return Out;
}

// Whether a key read at the opening has a NULL value.
bool HasNullKey(TQVRecordSet& Rs) {
  TFieldDescArray Keys;
  Rs.GetKeyFieldDescs(Keys, false);
  for (PItemHeader Item = Rs.GetFirstItem(); Item; Item = H::GetNext(Item))
    for (TFieldDesc* Key : Keys)
      if (Rs.TData::GetNull(Key, H::Data(Item))) return true;
  return false;
}

}  // namespace

bool ParseKeyableQuery(const std::string& SQL, const TParserClass& ParserClass,
                       std::string& Table) {
  Table.clear();
  std::unique_ptr<TParser> Lexer = ParserClass.Create(SQL);
  Lexer->OmitBlank = true;
  Lexer->OmitComment = true;
  Lexer->QuotedString = true;
  Lexer->Uppercase = false;
  // The parts of the text in order; in the FROM part the steps of "name[.name] [[AS] alias]".
  enum TPart : uint8_t { pStart, pList, pFrom, pWhere, pOrder } Part = pStart;
  enum TFromStep : uint8_t { fName, fAfterName, fSecondName, fAfterSecond, fAlias, fAfterAlias };
  TFromStep Step = fName;
  int32_t Depth = 0;
  bool First = true;
  std::string Lexem;
  std::string Previous;
  int32_t PreviousCode = lcEnd;
  // The select list's aliases. The key-only query has a select list of its own, so WHERE and
  // ORDER BY must not name them; nor may ORDER BY give a column's number.
  std::vector<std::string> Aliases;
  bool TermStart = false;
  for (int32_t Code = Lexer->GetNext(Lexem); Code != lcEnd;
       Previous = Lexem, PreviousCode = Code, Code = Lexer->GetNext(Lexem)) {
    // Several statements, or one with a closing semicolon, which the generated texts that
    // wrap the query cannot take.
    if (Lexem == ";") return false;
    if (Code == cOpenParen) ++Depth;
    if (Code == cCloseParen && --Depth < 0) return false;
    if (Depth == 0 && EndsShape(Code, Lexem)) return false;
    if ((Part == pWhere || Part == pOrder) && Code == lcIdent && PreviousCode != cDot &&
        std::any_of(Aliases.begin(), Aliases.end(),
                    [Name = Bare(Lexem)](const std::string& A) { return SameText(A, Name); }))
      return false;
    switch (Part) {
      case pStart:
        if (Code != lxSELECT) return false;
        Part = pList;
        break;
      case pList:
        if (First && Code == lxDISTINCT) return false;
        First = false;
        if (Code == lxSELECT || Code == cMarker || EndsShape(Code, Lexem)) return false;
        if (Code == cOpenParen && IsAggregate(Previous)) return false;
        if (Depth == 0 && Code == lcIdent &&
            (PreviousCode == lxAS || PreviousCode == lxEND || PreviousCode == lcIdent ||
             PreviousCode == lcNumber || PreviousCode == lcString || PreviousCode == cCloseParen))
          Aliases.push_back(Bare(Lexem));
        if (Depth == 0 && Code == lxFROM) Part = pFrom;
        break;
      case pFrom:
        if (Code == lxWHERE || Code == lxORDER) {
          if (Step == fName || Step == fSecondName || Step == fAlias) return false;
          Part = Code == lxWHERE ? pWhere : pOrder;
          break;
        }
        switch (Step) {
          case fName:
          case fSecondName:
            if (Code != lcIdent) return false;
            Table = Lexem;
            Step = Step == fName ? fAfterName : fAfterSecond;
            break;
          case fAfterName:
          case fAfterSecond:
            if (Code == cDot && Step == fAfterName)
              Step = fSecondName;
            else if (Code == lxAS)
              Step = fAlias;
            else if (Code == lcIdent)
              Step = fAfterAlias;
            else
              return false;
            break;
          case fAlias:
            if (Code != lcIdent) return false;
            Step = fAfterAlias;
            break;
          case fAfterAlias:
            return false;
        }
        break;
      case pWhere:
        if (Depth == 0 && Code == lxORDER) Part = pOrder;
        break;
      case pOrder:
        if (Code == cMarker || Code == lxSELECT) return false;
        if (Depth == 0 && (Code == lxBY || Lexem == ",")) {
          TermStart = true;
          continue;
        }
        if (TermStart && Code == lcNumber) return false;
        TermStart = TermStart && Lexem == "+";
        break;
    }
  }
  if (Depth != 0 || Part < pFrom) return false;
  return Part != pFrom || (Step != fName && Step != fSecondName && Step != fAlias);
}

namespace {

// Loads the window of Load, which stands at or behind the current item. Rows that vanished
// leave the record set; a vanished Load's place may go to a row before the current one when
// every row behind it vanished, so the record set's own current item is not what tells where
// the cursor stands. Afterwards the current item is the first row at the current item's place
// or behind it still there; when there is none the record set stands at its end.
void LoadWindowFromCurrent(TQVRecordSet& Rs, PItemHeader Load) {
  PItemHeader Start = Rs.GetCurrentItem();
  bool Changed = false;
  Rs.LoadWindow(Load, Changed, &Start);
  if (!Start)
    Rs.SetToEnd();
  else if (Start != Rs.GetCurrentItem())
    Rs.GotoItem(Start);
}

}  // namespace

void LoadCurrentKeyedRow(TQVRecordSet& Rs) {
  if (Rs.SmartFetchState != sfDataByKey) return;
  // The row that takes a vanished one's place comes loaded; the guard only bounds the rounds.
  for (int Round = 0; Round < 8; ++Round) {
    const PItemHeader Item = Rs.GetCurrentItem();
    if (!Item || Rs.GetSmartState(H::Data(Item)) != 0) return;
    LoadWindowFromCurrent(Rs, Item);
  }
}

void LoadKeyedRows(TQVRecordSet& Rs, uint64_t Rows) {
  if (Rs.SmartFetchState != sfDataByKey) return;
  // Each round loads the window of the first row of the rowset not held. A window holds at
  // least a rowset, so the rounds end once the rows let go of come round again; past the guard
  // the rows load one by one as the fetch reaches them.
  for (int Round = 0; Round < 8; ++Round) {
    const PItemHeader First = Rs.GetCurrentItem();
    if (!First) return;
    PItemHeader Missing = Rs.GetSmartState(H::Data(First)) == 0 ? First : nullptr;
    PItemHeader Item = H::GetNext(First);
    for (uint64_t Row = 1; Item && Row < Rows && !Missing; ++Row, Item = H::GetNext(Item))
      if (Rs.GetSmartState(H::Data(Item)) == 0) Missing = Item;
    if (!Missing) return;
    LoadWindowFromCurrent(Rs, Missing);
  }
}

void LoadKeyedRowsBefore(TQVRecordSet& Rs, uint64_t Rows, PItemHeader End) {
  if (Rs.SmartFetchState != sfDataByKey) return;
  // The rows stepped back over were counted before their rows were read; each round steps back
  // over as many rows as vanished. A round fills the rowset, reaches the first row or removes
  // rows from the record set, so the rounds end.
  for (;;) {
    if (Rs.GetBof()) return;
    if (!Rs.GetCurrentItem() || Rs.GetEof()) {
      // Every row from the one stepped back to on vanished, the end mark's too: the rowset is
      // the last one.
      if (!Rs.GetLastItem()) return;
      End = nullptr;
      Rs.SetToEnd();
      for (uint64_t Step = 0; Step < Rows && !Rs.GetBof(); ++Step) {
        const PItemHeader Item = Rs.GetCurrentItem();
        if (Step > 0 && Item && !H::GetPrev(Item)) break;
        Rs.GetPriorRecord(nullptr);
      }
      LoadKeyedRows(Rs, Rows);
      continue;
    }
    const PItemHeader First = Rs.GetCurrentItem();
    uint64_t Count = 0;
    for (PItemHeader Item = First; Item && Item != End && Count < Rows; Item = H::GetNext(Item))
      ++Count;
    if (Count >= Rows || !H::GetPrev(First)) return;
    for (; Count < Rows && H::GetPrev(Rs.GetCurrentItem()); ++Count) Rs.GetPriorRecord(nullptr);
    LoadKeyedRows(Rs, Rows);
  }
}

// TODBCStatement: the keyed cursor

std::string TODBCStatement::RequestKeyFields(const std::string& TableName) {
  TSQLInfo& Info = FRecordSet->GetSQLInfo();
  TSQLObjectInfo Parts;
  Info.SplitObjectName(TableName, Parts);
  TODBCConnection& Conn = GetConnection();
  std::string Catalog = Info.UnQuote(Parts.Catalog);
  // SQLite has no schemas: a schema is taken as written.
  const std::string Schema = Info.UnQuote(Parts.Schema);
  const std::string Table = Info.UnQuote(Parts.Name);
  if (Catalog.empty()) Catalog = Conn.GetCurrentCatalog();
  std::string KeyList;
  if (auto* Meta = dynamic_cast<TODBCCatalogMetaData*>(Conn.GetMetaData()))
    Meta->ResolveTableName(KeyList, *this, Catalog, Schema, Table);
  return KeyList;
}

bool TODBCStatement::SetSmartFetchKeyFields() {
  if (FCursorType < 2) return false;
  TQVRecordSet& Rs = *FRecordSet;
  // Key fields are those of the one table the query reads, and only a query whose rows that
  // table's keys identify may be read by key.
  std::string Table;
  if (Rs.Fields) Rs.CheckUpdatingTable();
  const TQVTableInfo* Updating = Rs.Fields ? Rs.GetUpdatingTableInfo() : nullptr;
  bool Keyable = Updating && ParseKeyableQuery(Rs.GetCommand()->GetSQL(),
                                               *Rs.GetCommand()->GetParserClass(), Table);
  if (Keyable) {
    TSQLInfo& Info = Rs.GetSQLInfo();
    Keyable = SameText(Info.UnQuote(Table), Info.UnQuote(Updating->GetTableName()));
  }
  TFieldDescArray Keys;
  if (Keyable) {
    Rs.SetProp(prKeyFields, Variant(std::string()));
    Rs.GetKeyFieldDescs(Keys, false);
  }
  if (Keys.empty()) {
    FallBackToStatic();
    return false;
  }
  std::string Names;
  for (TFieldDesc* Field : Keys) {
    if (!Names.empty()) Names += ';';
    Names += Field->Name;
  }
  Rs.SetProp(prKeyFields, Variant(Names));
  return true;
}

void TODBCStatement::FallBackToStatic() {
  FRecordSet->SmartFetchState = sfNone;
  FCursorType = 1;
  ApplyFetchMode();
  PostState(ss01S02);
}

void TODBCStatement::OpenByKey() {
  // The three stages of smart fetch compile their own statements, and rows by key are read
  // after the call has returned, when the application's parameter buffers may be gone.
  if (FRecordSet->Prepared) FRecordSet->UnPrepare();
  if (auto* Command = dynamic_cast<TSQLiteCommand*>(FRecordSet->GetCommand()))
    Command->TakeBinderValues(0);
  if (FRecordSet->SmartFetchState == sfNone) FRecordSet->SmartFetchState = sfMetaInfo;
  try {
    FRecordSet->Open();
  } catch (const ESmartFetchError&) {
    FallBackToStatic();
    FRecordSet->Open();
    return;
  }
  // A rowid table's PRIMARY KEY may hold NULLs: such a key names every row with a NULL there,
  // so windows would read those rows again in place of others.
  if (FRecordSet->SmartFetchState == sfDataByKey && HasNullKey(*FRecordSet)) {
    FRecordSet->Close();
    FallBackToStatic();
    FRecordSet->Open();
  }
}

}  // namespace tvx
