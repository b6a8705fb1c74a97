// The generator's queries derived from the record set's own query (whole table, record count,
// values, empty table, empty result) and the three smart-fetch statements.
#include <algorithm>

#include "access/DASQLGenerator.h"
#include "access/QVAccessConnection.h"
#include "access/QVAccessRecordSet.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataBlob.h"

namespace tvx {

namespace {
using H = TItemHeader;
}  // namespace

Owned<TSQLGenerator> TDASQLGenerator::Clone() {
  Owned<TDASQLGenerator> Result = GetClass().Create(Service->GetClass());
  Result->SetRecordSet(RecordSet);
  return Result;
}

void TDASQLGenerator::GenerateTableSQL(std::string& SQL, const std::string& TableName,
                                       const std::string& OrderFields) {
  SQL = "SELECT * FROM " + GetSQLInfo().NormalizeName(TableName, GetQuoteNamesProp(), false) + "\n";
  const std::string Order = Trim(OrderFields);
  if (!Order.empty()) SQL += "ORDER BY " + Order + "\n";
}

void TDASQLGenerator::GenerateRecCountSQL(std::string& SQL, bool UseBaseSQL) {
  Clear();
  std::string Query;
  if (UseBaseSQL)
    Service->GetBaseSQL(Query);
  else
    Service->GetFinalSQL(Query);
  if (Query.empty()) Service->RaiseError(ResText(DAConsts::SEmptySQLStatement));
  Head.Append("SELECT COUNT(*) FROM (" + Query + ")");
  SQL = GetGeneratedSQL();
}

void TDASQLGenerator::GenerateSelectValues(std::string& SQL, const std::string& ValuesList) {
  SQL = "SELECT " + ValuesList;
}

void TDASQLGenerator::GenerateEmptyTableSQL(std::string& SQL, const std::string& TableName) {
  SQL = "DELETE FROM " + GetSQLInfo().NormalizeName(TableName, GetQuoteNamesProp(), false);
}

void TDASQLGenerator::GenerateEmptyResultSQL(std::string& SQL) {
  SQL = AddWhereCondition(RecordSet->SavedSQL, "1=0");
}

void TDASQLGenerator::GenerateSmartFetchKeyOnlySQL(std::string& SQL,
                                                   const TFieldDescArray& PrefetchedFields) {
  Clear();
  SQL.clear();
  TFieldDescArray Keys;
  RecordSet->GetKeyFieldDescs(Keys);
  if (Keys.empty()) throw ESmartFetchError(DAConsts::SNoKeyFields);
  TFieldDescArray List = Keys;
  for (TFieldDesc* Field : PrefetchedFields)
    if (std::find(Keys.begin(), Keys.end(), Field) == Keys.end()) List.push_back(Field);
  for (TFieldDesc* Field : List) {
    if (FieldList.Length() > 0) FieldList.Append(", ");
    FieldList.Append(QualifiedName(Field));
    if (Field->ActualName != Field->Name && !Field->ActualName.empty()) {
      std::string Alias;
      NormalizeName(Alias, Field->Name);
      FieldList.Append(" AS " + Alias);
    }
  }

  // The top-level SELECT (behind a WITH list) and the FROM that follows it at depth 0.
  const std::string& Query = RecordSet->SavedSQL;
  std::unique_ptr<TParser> P = GetParserClass().Create(Query);
  int64_t SelectEnd = -1;
  int64_t FromStart = -1;
  std::string Lexem;
  int32_t Depth = 0;
  bool InWith = false;
  for (;;) {
    const int32_t Code = P->GetNext(Lexem);
    if (Code == lcEnd) break;
    if (Lexem == "(") ++Depth;
    if (Lexem == ")") --Depth;
    if (Depth != 0) continue;
    if (SelectEnd < 0) {
      if (Code == lxWITH) InWith = true;
      if (Code == lxSELECT) SelectEnd = P->GetCurrPos();
      // A WITH list in front of a writing statement: no key query of that.
      const bool Writes =
          Code == lxINSERT || Code == lxUPDATE || Code == lxDELETE || SameText(Lexem, "REPLACE");
      if ((!InWith && Code != lxSELECT) || Writes) break;
    } else if (Code == lxFROM) {
      FromStart = P->GetCurrPos() - static_cast<int64_t>(Lexem.size());
      break;
    }
  }
  if (SelectEnd < 0 || FromStart < 0) {
    Clear();
    return;
  }
  Head.Append(Query.substr(0, static_cast<size_t>(SelectEnd)) + " ");
  Middle.Append(" " + Query.substr(static_cast<size_t>(FromStart)));
  SQL = GetGeneratedSQL();
}

void TDASQLGenerator::GenerateSmartFetchDataSQL(const std::string& SQL, TSmartFetchInfo& Info) {
  std::string Joining;
  int64_t WherePos = -1;
  int64_t EndPos = -1;
  InsertWhereCondition(SQL, Joining, GetParserClass(), false, "&", WherePos, EndPos);
  if (WherePos == -1) throw ESmartFetchError(DAConsts::SOnlySelectAllowed);
  // EndPos is where the condition goes (0-based); WherePos the 1-based start of an existing
  // condition, which gets an opening bracket.
  const bool HasCondition = EndPos >= WherePos;
  std::string HeadText = SQL.substr(0, static_cast<size_t>(EndPos));
  if (HasCondition) HeadText.insert(static_cast<size_t>(WherePos - 1), "(");
  Info.HeadText = HeadText + Joining;
  Info.TailText = SQL.substr(static_cast<size_t>(EndPos));
  for (int32_t i = 0; i < Info.ParamsInfo.Count(); ++i) {
    TDAParamInfo* Marker = Info.ParamsInfo.GetItem(i);
    if (Marker->StartPosition - 1 >= EndPos) {
      Marker->SQLBuilder = &Tail;
      Marker->StartPosition -= static_cast<int32_t>(EndPos);
      Marker->EndPosition -= static_cast<int32_t>(EndPos);
    } else {
      Marker->SQLBuilder = nullptr;
      if (HasCondition && Marker->StartPosition >= WherePos) {
        ++Marker->StartPosition;
        ++Marker->EndPosition;
      }
    }
  }
}

TParamDesc* TDASQLGenerator::AddParam(TDAParamsInfo& ParamsInfo, AnsiStringBuilder& Builder,
                                      TFieldDesc* Field, _TStatementType StatementType,
                                      TParamDirection ParamType, int32_t Index) {
  TDAParamInfo* Record =
      GenerateParamName(ParamsInfo, Builder, Field, StatementType, ParamType, Index, false, true);
  TParamDesc* Param = Command->AddParam();
  Param->SetName(Record->ParamName);
  Param->SetParamType(Record->ParamType);
  DescribeParam(*Param, Field);
  Record->ParamRef = Param;
  return Param;
}

void TDASQLGenerator::DescribeParam(TParamDesc& Param, TFieldDesc* Field) const {
  uint16_t DataType = Field->GetDataType();
  if (DataType == fdtExtString) DataType = fdtString;
  if (DataType == fdtExtWideString) DataType = fdtWideString;
  if (DataType == fdtExtVarBytes) DataType = fdtVarBytes;
  Param.SetDataType(DataType);
  Param.SetSubDataType(Field->GetSubDataType());
  Param.SetParamFlagB(Field->Fixed);
  Param.SetSize(Field->Length);
  Param.SetConvertEOL(RecordSet->NeedConvertEOL());
  if (auto* Desc = dynamic_cast<TQVFieldDesc*>(Field)) Param.SetEncryptor(Desc->EncryptMethod);
}

void TDASQLGenerator::GenerateKeyValuesCondition(std::string& SQL, TSmartFetchInfo& Info,
                                                 TDAParamsInfo& ParamsInfo, PItemHeader FirstItem,
                                                 int32_t Count) {
  Clear();
  UnnamedParams = true;
  ParamsInfo.Assign(Info.ParamsInfo);
  const bool Bracket = Info.KeyFieldDescs.size() > 1;
  Condition.Append("(");
  PItemHeader Item = FirstItem;
  for (int32_t Row = 0; Row < Count && Item; ++Row, Item = H::GetNext(Item)) {
    uint8_t* RecBuf = TItemHeader::Data(Item);
    if (Row > 0) Condition.Append(" OR ");
    Condition.Append("(");
    for (size_t k = 0; k < Info.KeyFieldDescs.size(); ++k) {
      TFieldDesc* Field = Info.KeyFieldDescs[k];
      if (k > 0) Condition.Append(" AND ");
      if (Bracket) Condition.Append("(");
      Condition.Append(QualifiedName(Field));
      // The stored indicator: asking the record set would load the row.
      if (RecordSet->TData::GetNull(Field, RecBuf)) {
        Condition.Append(" IS NULL");
      } else {
        Condition.Append("=");
        TParamDesc* Param = AddParam(ParamsInfo, Condition, Field, _stCustom, pdInput, Row);
        if (Field->IsBlob()) {
          Param->SetBlobObject(
              static_cast<TBlob*>(TData::GetObjectFromBuf(RecBuf + Field->DataOffset)));
        } else {
          Variant Value;
          RecordSet->GetFieldAsVariant(Field, RecBuf, Value);
          Param->SetValue(Value);
        }
      }
      if (Bracket) Condition.Append(")");
    }
    Condition.Append(")");
  }
  Condition.Append(") ");
  Head.Append(Info.HeadText);
  Tail.Append(Info.TailText);
  SQL = GetGeneratedSQL();

  // Positions become absolute in SQL, and markers and parameters follow their order there.
  const int32_t HeadEnd = Head.Length();
  const int32_t ConditionStart =
      HeadEnd + FieldList.Length() + Middle.Length() + ValueList.Length();
  const int32_t TailStart = ConditionStart + Condition.Length();
  for (int32_t i = 0; i < ParamsInfo.Count(); ++i) {
    TDAParamInfo* Marker = ParamsInfo.GetItem(i);
    int32_t Offset = 0;
    if (Marker->SQLBuilder == &Head || Marker->SQLBuilder == nullptr)
      Offset = 0;
    else if (Marker->SQLBuilder == &FieldList)
      Offset = HeadEnd;
    else if (Marker->SQLBuilder == &Middle)
      Offset = HeadEnd + FieldList.Length();
    else if (Marker->SQLBuilder == &ValueList)
      Offset = HeadEnd + FieldList.Length() + Middle.Length();
    else if (Marker->SQLBuilder == &Condition)
      Offset = ConditionStart;
    else if (Marker->SQLBuilder == &Tail)
      Offset = TailStart;
    Marker->StartPosition += Offset;
    Marker->EndPosition += Offset;
    Marker->SQLBuilder = nullptr;
  }
  ParamsInfo.SortByPosition();
  std::vector<TParamDesc*> Order;
  for (int32_t i = 0; i < ParamsInfo.Count(); ++i)
    if (TParamDesc* Param = ParamsInfo.GetItem(i)->ParamRef) Order.push_back(Param);
  Command->Params.Reorder(Order);
}

}  // namespace tvx
