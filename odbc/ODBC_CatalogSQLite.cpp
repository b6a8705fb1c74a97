// The SQLite catalog rows: one constant statement per call over PRAGMA database_list and the
// pragma table-valued functions, every name bound as a parameter; column types resolved the
// way a result column of the same declared type is described.
#include "odbc/ODBC_SQLiteMetaData.h"

#include <sqlext.h>

#include <algorithm>
#include <map>

#include "core/RtlStrings.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_SQLite.h"
#include "odbc/ODBC_Statement.h"
#include "sqlite/LiteRecordSet.h"

namespace tvx {

namespace {

// clang-format off
inline constexpr TResString SNotConnected{"odbc_catalog.snotconnected", "The connection has no open database"};

// The tables of the databases; ?1 the database (empty: all), ?2 the table.
constexpr const char* cTablesSQL =
    "SELECT d.name, t.name, t.type FROM pragma_database_list AS d "
    "CROSS JOIN pragma_table_list AS t ON t.schema = d.name "
    "WHERE t.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ";
constexpr const char* cCatalogLike = "AND (?1 = '' OR d.name LIKE ?1 ESCAPE '\\') ";
constexpr const char* cCatalogEquals = "AND (?1 = '' OR d.name = ?1 COLLATE NOCASE) ";
constexpr const char* cTablesOrder = " ORDER BY t.type = 'view', d.name, t.name";
// The columns; ?3 the column. %s: the table list, of one name where ?2 names the table (the
// pragma's argument folds ASCII case as NOCASE does), so that the other tables are not read.
constexpr const char* cColumnsSQL =
    "SELECT d.name, t.name, c.cid, c.name, c.type, c.\"notnull\", c.dflt_value, c.pk "
    "FROM pragma_database_list AS d CROSS JOIN %s AS t ON t.schema = d.name "
    "CROSS JOIN pragma_table_xinfo(t.name, d.name) AS c "
    "WHERE (?1 = '' OR d.name = ?1 COLLATE NOCASE) AND t.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
    "AND c.hidden <> 1 ";
constexpr const char* cTableLike = "AND t.name LIKE ?2 ESCAPE '\\' ";
constexpr const char* cTableEquals = "AND t.name = ?2 COLLATE NOCASE ";
constexpr const char* cColumnLike = "AND c.name LIKE ?3 ESCAPE '\\' ";
constexpr const char* cColumnEquals = "AND c.name = ?3 COLLATE NOCASE ";
// The pattern "%" alone matches every name. A LIKE on a bound pattern has the engine prepare
// its statement again once the pattern is bound, so this test keeps the parameter without it.
constexpr const char* cTableAny = "AND ?2 = '%' ";
constexpr const char* cColumnAny = "AND ?3 = '%' ";
constexpr const char* cPrimaryKeysSQL =
    "SELECT d.name, t.name, c.name, c.pk FROM pragma_database_list AS d "
    "CROSS JOIN pragma_table_list AS t ON t.schema = d.name "
    "CROSS JOIN pragma_table_xinfo(t.name, d.name) AS c "
    "WHERE (?1 = '' OR d.name = ?1 COLLATE NOCASE) AND t.name = ?2 COLLATE NOCASE AND c.pk > 0 "
    "ORDER BY d.name, t.name, c.pk";
// Foreign keys of the tables ?2 (empty: all) referring to ?3 (empty: any); a key without its
// parent columns refers to the parent's primary key.
constexpr const char* cForeignKeysSQL =
    "SELECT d.name, t.name, f.id, f.seq, f.\"table\", f.\"from\", COALESCE(f.\"to\", p.name), "
    "f.on_update, f.on_delete, (SELECT count(*) FROM pragma_table_xinfo(f.\"table\", d.name) AS k "
    "WHERE k.pk > 0) "
    "FROM pragma_database_list AS d CROSS JOIN pragma_table_list AS t ON t.schema = d.name "
    "CROSS JOIN pragma_foreign_key_list(t.name, d.name) AS f "
    "LEFT JOIN pragma_table_xinfo(f.\"table\", d.name) AS p ON f.\"to\" IS NULL AND p.pk = f.seq + 1 "
    "WHERE t.type = 'table' AND (?1 = '' OR d.name = ?1 COLLATE NOCASE) "
    "AND (?2 = '' OR t.name = ?2 COLLATE NOCASE) AND (?3 = '' OR f.\"table\" = ?3 COLLATE NOCASE) ";
constexpr const char* cForeignKeysByParent = " ORDER BY d.name, t.name, f.id, f.seq";
constexpr const char* cForeignKeysByChild = " ORDER BY d.name, f.\"table\", f.id, f.seq";
// Indexes: ?3 0 for unique indexes only.
constexpr const char* cStatisticsSQL =
    "SELECT d.name, t.name, i.name, i.\"unique\", x.seqno, x.name, x.\"desc\" "
    "FROM pragma_database_list AS d CROSS JOIN pragma_table_list AS t ON t.schema = d.name "
    "LEFT JOIN pragma_index_list(t.name, d.name) AS i ON (?3 <> 0 OR i.\"unique\" = 1) "
    "LEFT JOIN pragma_index_xinfo(i.name, d.name) AS x ON x.key = 1 "
    "WHERE (?1 = '' OR d.name = ?1 COLLATE NOCASE) AND t.name = ?2 COLLATE NOCASE "
    "AND t.type = 'table' ORDER BY d.name, t.name, i.\"unique\" DESC, i.name, x.seqno";
constexpr const char* cSpecialColumnsSQL =
    "SELECT d.name, t.type, t.wr, c.name, c.type, c.pk, c.\"notnull\" "
    "FROM pragma_database_list AS d CROSS JOIN pragma_table_list AS t ON t.schema = d.name "
    "LEFT JOIN pragma_table_xinfo(t.name, d.name) AS c ON c.pk > 0 "
    "WHERE (?1 = '' OR d.name = ?1 COLLATE NOCASE) AND t.name = ?2 COLLATE NOCASE "
    "ORDER BY d.seq, c.pk";
// clang-format on

// One prepared engine statement, finalized with its owner.
class TCatalogQuery {
 public:
  TCatalogQuery(TSQLiteConnection& Conn, const std::string& SQL)
      : FConn(Conn), FAPI(Conn.GetAPI()) {
    if (!FAPI.Handle) throw Exception(SNotConnected);
    FConn.Check(FAPI.sqlite3_prepare_v2(FAPI.Handle, SQL.c_str(), static_cast<int>(SQL.size()),
                                        &FStmt, nullptr));
  }
  ~TCatalogQuery() {
    if (FStmt) FAPI.sqlite3_finalize(FStmt);
  }
  TCatalogQuery(const TCatalogQuery&) = delete;
  TCatalogQuery& operator=(const TCatalogQuery&) = delete;

  void Bind(int Index, std::string_view Text) {
    const std::string Encoded = FConn.EncodeText(Text);
    FConn.Check(FAPI.sqlite3_bind_text(FStmt, Index, Encoded.data(),
                                       static_cast<int>(Encoded.size()), SQLITE_TRANSIENT));
  }
  void Bind(int Index, int64_t Value) { FConn.Check(FAPI.sqlite3_bind_int64(FStmt, Index, Value)); }
  bool Step() {
    const int Rc = FAPI.sqlite3_step(FStmt);
    if (Rc == SQLITE_ROW) return true;
    if (Rc != SQLITE_DONE) FConn.Check(Rc);
    return false;
  }
  bool IsNull(int Col) const { return FAPI.sqlite3_column_type(FStmt, Col) == SQLITE_NULL; }
  std::string Text(int Col) const {
    const unsigned char* P = FAPI.sqlite3_column_text(FStmt, Col);
    return P ? FConn.DecodeText(reinterpret_cast<const char*>(P)) : std::string();
  }
  Variant Value(int Col) const { return IsNull(Col) ? Variant::Null() : Variant(Text(Col)); }
  // Whether the column's text is Value, without a copy where the engine's text is UTF-8.
  bool TextIs(int Col, const std::string& Value) const {
    if (!FConn.UseUTF8()) return Text(Col) == Value;
    const unsigned char* P = FAPI.sqlite3_column_text(FStmt, Col);
    const auto Bytes = static_cast<size_t>(FAPI.sqlite3_column_bytes(FStmt, Col));
    return P && std::string_view(reinterpret_cast<const char*>(P), Bytes) == Value;
  }
  int64_t Int(int Col) const { return FAPI.sqlite3_column_int64(FStmt, Col); }
  // The engine's own bytes, as SQL text takes them.
  std::string_view RawText(int Col) const {
    const unsigned char* P = FAPI.sqlite3_column_text(FStmt, Col);
    return P ? std::string_view(reinterpret_cast<const char*>(P),
                                static_cast<size_t>(FAPI.sqlite3_column_bytes(FStmt, Col)))
             : std::string_view();
  }

 private:
  TSQLiteConnection& FConn;
  TSQLite3API& FAPI;
  sqlite3_stmt* FStmt = nullptr;
};

TSQLiteConnection& LiteOf(TODBCConnection& Conn) {
  auto* Core = dynamic_cast<TSQLiteConnection*>(Conn.GetCoreConnection());
  if (!Core || !Conn.IsConnected()) throw Exception(SNotConnected);
  return *Core;
}

std::string Upper(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

// A character of an SQL word: ASCII letters, digits, "_", "$" and every byte of a multi-byte
// character.
bool IsWordChar(char C) {
  const auto U = static_cast<unsigned char>(C);
  return (U >= '0' && U <= '9') || (U >= 'A' && U <= 'Z') || (U >= 'a' && U <= 'z') || U == '_' ||
         U == '$' || U >= 0x80;
}

// A name argument matched exactly: the pattern escapes "\_" and "\\" stand for themselves.
std::string Unescape(std::string_view S) {
  std::string R;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '\\' && I + 1 < S.size() && (S[I + 1] == '_' || S[I + 1] == '\\')) ++I;
    R += S[I];
  }
  return R;
}

// The condition on a pattern argument: LIKE when it has wildcards (and names are patterns),
// else equality; Any, where given, for the pattern "%"; Value becomes the text to bind.
const char* PatternCondition(TODBCStatement& Stmt, std::string& Value, const char* Like,
                             const char* Equals, const char* Any = nullptr) {
  if (!Stmt.GetMetadataId() && Any && Value == "%") return Any;
  if (!Stmt.GetMetadataId() && HasWildcards(Value)) return Like;
  if (!Stmt.GetMetadataId()) Value = Unescape(Value);
  return Equals;
}

int16_t RuleCode(const std::string& Rule) {
  const std::string R = Upper(Rule);
  if (R == "CASCADE") return SQL_CASCADE;
  if (R == "RESTRICT") return SQL_RESTRICT;
  if (R == "SET NULL") return SQL_SET_NULL;
  if (R == "SET DEFAULT") return SQL_SET_DEFAULT;
  return SQL_NO_ACTION;
}

// A database name as it stands in SQL text: double-quoted, its quotes doubled.
std::string QuotedName(std::string_view Name) {
  std::string Quoted = "\"";
  for (char C : Name) Quoted += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Quoted += '"';
}

// The CREATE TABLE text of a table.
std::string CreateTableText(TSQLiteConnection& Conn, const std::string& Database,
                            const std::string& Table) {
  TCatalogQuery Q(Conn, "SELECT sql FROM " + QuotedName(Database) +
                            ".sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  Q.Bind(1, Table);
  return Q.Step() ? Q.Text(0) : std::string();
}

// What SQLColumns and SQLSpecialColumns report of a declared type.
struct TResolvedType {
  int16_t SQLType = 0;
  std::string TypeName;   // of the type list, for a column without a declared type
  Variant TypeNameValue;  // TYPE_NAME: the declared type, else TypeName
  Variant SQLTypeValue;
  Variant ColumnSize, BufferLength, DecimalDigits, NumPrecRadix, CharOctetLength;
  int16_t SQLDataType = 0;
  Variant DatetimeSub;

  friend bool operator==(const TResolvedType& A, const TResolvedType& B) {
    auto Same = [](const Variant& X, const Variant& Y) {
      return X.VarType() == Y.VarType() && (X.IsNull() || X == Y);
    };
    return A.SQLType == B.SQLType && A.TypeName == B.TypeName && A.SQLDataType == B.SQLDataType &&
           Same(A.TypeNameValue, B.TypeNameValue) && Same(A.SQLTypeValue, B.SQLTypeValue) &&
           Same(A.ColumnSize, B.ColumnSize) && Same(A.BufferLength, B.BufferLength) &&
           Same(A.DecimalDigits, B.DecimalDigits) && Same(A.NumPrecRadix, B.NumPrecRadix) &&
           Same(A.CharOctetLength, B.CharOctetLength) && Same(A.DatetimeSub, B.DatetimeSub);
  }
};

// One declared type as a result resolved it: the first column that had it, and the answers.
struct TTypeProbe {
  std::string ColumnName, Declared;
  bool Key = false;
  TResolvedType Type;
};

// Resolves declared types as the statement's record set resolves result columns, once per
// declared type and key flag.
class TTypeResolver {
 public:
  TTypeResolver(TODBCSqliteMetaData& Meta, TODBCStatement& Stmt) : FMeta(Meta), FStmt(Stmt) {}

  const TResolvedType& Resolve(const std::string& ColumnName, const std::string& Declared,
                               bool Key) {
    std::map<std::string, TResolvedType, std::less<>>& Cache = FCache[Key ? 1 : 0];
    auto It = Cache.find(Declared);
    if (It != Cache.end()) return It->second;
    const TResolvedType& T =
        Cache.emplace(Declared, Compute(ColumnName, Declared, Key)).first->second;
    FProbes.push_back({ColumnName, Declared, Key, T});
    return T;
  }
  // The types resolved so far, in the order they were first asked for.
  std::vector<TTypeProbe>& Probes() noexcept { return FProbes; }
  // Whether each probe resolves as it did.
  bool SameAnswers(const std::vector<TTypeProbe>& Probes) {
    for (const TTypeProbe& P : Probes)
      if (!(Compute(P.ColumnName, P.Declared, P.Key) == P.Type)) return false;
    return true;
  }

 private:
  TResolvedType Compute(const std::string& ColumnName, const std::string& Declared, bool Key) {
    auto& Rs = static_cast<TSQLiteRecordSet&>(FStmt.GetRecordSet());
    std::string Name = Upper(LiteSQLInfo().UnQuote(Declared));
    uint16_t DBType = liteUnknown;
    int32_t Length = -1, Scale = -1;
    if (!Name.empty()) {
      ParseTypeSize(Name, Length, Scale);
      DBType = Rs.GetDBTypeByName(Name);
    }
    uint16_t DataType = 0, Sub = 0;
    int32_t L = 0, S = 0;
    bool Fixed = false;
    Rs.ResolveFieldType(ColumnName, DBType, Length, Scale, DataType, Sub, L, S, Fixed);
    if (Key) Rs.NormalizeDataType(DataType, Sub);
    std::unique_ptr<TFieldDesc> Field = Rs.CreateFieldDesc();
    auto& F = static_cast<TQVFieldDesc&>(*Field);
    F.Name = ColumnName;
    F.SetDataType(DataType);
    F.SetSubDataType(Sub);
    F.Length = static_cast<uint16_t>(L > 65535 ? 65535 : L);
    F.Scale = static_cast<uint16_t>(S > 65535 ? 65535 : S);
    F.Fixed = Fixed;
    F.Size = Rs.GetBufferSize(DataType, F.Length);
    F.DBType = DBType;
    F.DBLength = Length;
    F.DBScale = Scale;
    TIRDesc Probe(&FStmt.GetIRD());
    Probe.Field = &F;

    TResolvedType T;
    T.SQLType = Probe.GetConciseType();
    T.ColumnSize = Variant(static_cast<int32_t>(Probe.GetColumnSize()));
    FMeta.GetTypeColumnSize(T.BufferLength, T.SQLType, static_cast<int32_t>(Probe.GetLength()));
    // Null where the type has no digits, unless the column's describe reports a scale.
    FMeta.GetDecimalDigits(T.DecimalDigits, T.SQLType, Probe.GetScale());
    if (T.DecimalDigits.IsNull() && Probe.GetScale() > 0)
      T.DecimalDigits = Variant(Probe.GetScale());
    FMeta.GetNumPrecRadix(T.NumPrecRadix, T.SQLType);
    T.CharOctetLength = IsCharOrBinarySQLType(T.SQLType) ? T.BufferLength : Variant::Null();
    T.SQLDataType = TODBCCatalogMetaData::GetVerboseType(T.SQLType, T.DatetimeSub);
    T.TypeName = FMeta.GetTypeInfoAnswers(Probe.GetTypeInfoIndex()).TypeName;
    T.TypeNameValue = Variant(Declared.empty() ? T.TypeName : Declared);
    T.SQLTypeValue = Variant(T.SQLType);
    return T;
  }

  TODBCSqliteMetaData& FMeta;
  TODBCStatement& FStmt;
  std::map<std::string, TResolvedType, std::less<>> FCache[2];  // by key flag
  std::vector<TTypeProbe> FProbes;
};

}  // namespace

std::vector<int16_t> ForeignKeyDeferrability(std::string_view SQL) {
  // Words upper-cased, quoted names and literals as one "'" token, other characters alone.
  std::vector<std::string> Tokens;
  for (size_t I = 0; I < SQL.size();) {
    const char C = SQL[I];
    if (static_cast<unsigned char>(C) <= 32) {
      ++I;
    } else if (C == '-' && I + 1 < SQL.size() && SQL[I + 1] == '-') {
      while (I < SQL.size() && SQL[I] != '\n') ++I;
    } else if (C == '/' && I + 1 < SQL.size() && SQL[I + 1] == '*') {
      const size_t End = SQL.find("*/", I + 2);
      I = End == std::string_view::npos ? SQL.size() : End + 2;
    } else if (C == '\'' || C == '"' || C == '`' || C == '[') {
      const char Close = C == '[' ? ']' : C;
      // A doubled closing quote stands for itself, except in brackets.
      for (++I; I < SQL.size(); ++I) {
        if (SQL[I] != Close) continue;
        if (Close == ']' || I + 1 >= SQL.size() || SQL[I + 1] != Close) break;
        ++I;
      }
      ++I;
      Tokens.emplace_back("'");
    } else if (IsWordChar(C)) {
      std::string Word;
      for (; I < SQL.size() && IsWordChar(SQL[I]); ++I) Word += SQL[I];
      Tokens.push_back(Upper(std::move(Word)));
    } else {
      Tokens.emplace_back(1, C);
      ++I;
    }
  }
  std::vector<int16_t> Result;
  for (size_t I = 0; I < Tokens.size(); ++I) {
    if (Tokens[I] != "REFERENCES") continue;
    // The clause runs to the comma or parenthesis that ends its column or constraint.
    int16_t Value = SQL_NOT_DEFERRABLE;
    int32_t Depth = 0;
    for (size_t J = I + 1; J < Tokens.size(); ++J) {
      const std::string& T = Tokens[J];
      if (T == "(") ++Depth;
      if (T == ")" && Depth-- == 0) break;
      if ((T == "," && Depth == 0) || T == "REFERENCES") break;
      if (T != "DEFERRABLE") continue;
      if (Tokens[J - 1] == "NOT")
        Value = SQL_NOT_DEFERRABLE;
      else if (J + 2 < Tokens.size() && Tokens[J + 1] == "INITIALLY" && Tokens[J + 2] == "DEFERRED")
        Value = SQL_INITIALLY_DEFERRED;
      else
        Value = SQL_INITIALLY_IMMEDIATE;
    }
    Result.push_back(Value);
  }
  return Result;
}

// ---------------------------------------------------------------------------------------------
// The type list

void TODBCSqliteMetaData::InitTypeInfo() {
  TODBCCatalogMetaData::InitTypeInfo();
  const Variant N = Variant::Null(), Q("'"), XQ("X'"), Len("length"), PS("precision,scale");
  const Variant Zero(int16_t{0}), One(int16_t{1});
  struct TRow {
    const char* Name;
    int16_t Type;
    Variant Prefix, Suffix, Params;
    int16_t CaseSensitive, Searchable;
    Variant Unsigned, MinScale, MaxScale;
    std::vector<uint16_t> Internal;
  };
  const int16_t Pred = SQL_PRED_BASIC, All = SQL_SEARCHABLE;
  // clang-format off
  std::vector<TRow> Rows = {
      {"GUID", SQL_GUID, Q, Q, N, 0, Pred, N, N, N, {fdtGuid}},
      {"TEXT", SQL_WLONGVARCHAR, Q, Q, N, 1, All, N, N, N, {fdtWideMemo}},
      {"NVARCHAR", SQL_WVARCHAR, Q, Q, Len, 1, All, N, N, N, {fdtWideString, fdtExtWideString}},
      {"NCHAR", SQL_WCHAR, Q, Q, Len, 1, All, N, N, N, {fdtReserved6}},
      {"BIT", SQL_BIT, N, N, N, 0, Pred, N, Zero, Zero, {fdtBoolean}},
      {"TINYINT", SQL_TINYINT, N, N, N, 0, Pred, Zero, Zero, Zero, {fdtInt8, fdtUInt8}},
      {"BIGINT", SQL_BIGINT, N, N, N, 0, Pred, Zero, Zero, Zero, {fdtInt64, fdtUInt64}},
      {"BLOB", SQL_LONGVARBINARY, XQ, Q, N, 0, SQL_UNSEARCHABLE, N, N, N, {fdtBlob}},
      {"VARBINARY", SQL_VARBINARY, XQ, Q, Len, 0, Pred, N, N, N, {fdtVarBytes, fdtExtVarBytes}},
      {"BINARY", SQL_BINARY, XQ, Q, Len, 0, Pred, N, N, N, {fdtBytes}},
      {"TEXT", SQL_LONGVARCHAR, Q, Q, N, 1, All, N, N, N, {fdtMemo}},
      {"CHAR", SQL_CHAR, Q, Q, Len, 1, All, N, N, N, {fdtReserved5}},
      {"NUMERIC", SQL_NUMERIC, N, N, PS, 0, Pred, Zero, Zero, Variant(int16_t{38}), {}},
      {"DECIMAL", SQL_DECIMAL, N, N, PS, 0, Pred, Zero, Zero, Variant(int16_t{38}), {fdtBCD, fdtFMTBCD}},
      {"INTEGER", SQL_INTEGER, N, N, N, 0, Pred, Zero, Zero, Zero, {fdtInt32, fdtUInt32}},
      {"SMALLINT", SQL_SMALLINT, N, N, N, 0, Pred, Zero, Zero, Zero, {fdtInt16, fdtUInt16}},
      {"FLOAT", SQL_FLOAT, N, N, N, 0, Pred, Zero, N, N, {}},
      {"REAL", SQL_REAL, N, N, N, 0, Pred, Zero, N, N, {fdtSingle}},
      {"DOUBLE", SQL_DOUBLE, N, N, N, 0, Pred, Zero, N, N, {fdtFloat, fdtExtended, fdtCurrency}},
      {"DATE", SQL_TYPE_DATE, Q, Q, N, 0, Pred, N, N, N, {fdtDate}},
      {"TIME", SQL_TYPE_TIME, Q, Q, N, 0, Pred, N, Zero, Zero, {fdtTime}},
      {"TIMESTAMP", SQL_TYPE_TIMESTAMP, Q, Q, N, 0, Pred, N, Zero, Variant(int16_t{9}),
       {fdtDateTime, fdtSQLTimeStamp}},
      {"VARCHAR", SQL_VARCHAR, Q, Q, Len, 1, All, N, N, N, {fdtString, fdtExtString}},
  };
  // clang-format on
  // ODBC orders the list by DATA_TYPE, which for the date kinds follows the version.
  std::stable_sort(Rows.begin(), Rows.end(), [this](const TRow& A, const TRow& B) {
    return MapDateTimeType(A.Type) < MapDateTimeType(B.Type);
  });
  for (TRow& R : Rows)
    AddTypeInfoEx(R.Name, R.Type, R.Prefix, R.Suffix, R.Params, SQL_NULLABLE, R.CaseSensitive,
                  R.Searchable, R.Unsigned, Zero, R.Type == SQL_INTEGER ? Zero : N, R.MinScale,
                  R.MaxScale, N, std::move(R.Internal));
  (void)One;
}

void TODBCSqliteMetaData::GetSupportedTableTypes(std::vector<std::string>& Types) {
  Types = {"TABLE", "VIEW"};
}

void TODBCSqliteMetaData::GetCatalogListSQL(std::string& SQL, std::string& SortFields,
                                            int32_t& ColumnIndex) {
  SQL = "PRAGMA database_list;";
  SortFields.clear();
  ColumnIndex = 1;
}

// ---------------------------------------------------------------------------------------------
// Tables and columns

void TODBCSqliteMetaData::GetTables(TODBCStatement& Stmt, const std::string& Catalog,
                                    const std::string&, const std::string& TableName,
                                    const std::vector<std::string>& TableTypes) {
  BuildColumns(Stmt, crTables);
  bool Tables = false, Views = false;
  for (const std::string& T : TableTypes) {
    const std::string U = Upper(T);
    Tables = Tables || U == "%" || U == "TABLE";
    Views = Views || U == "%" || U == "VIEW";
  }
  if (Tables || Views) {
    // The catalog of SQLTables is a pattern as well.
    std::string Name = TableName, Database = Catalog;
    std::string SQL = cTablesSQL;
    SQL += PatternCondition(Stmt, Database, cCatalogLike, cCatalogEquals);
    SQL += PatternCondition(Stmt, Name, cTableLike, cTableEquals, cTableAny);
    SQL += cTablesOrder;
    TCatalogQuery Q(LiteOf(Connection()), SQL);
    Q.Bind(1, Database);
    Q.Bind(2, Name);
    const Variant N = Variant::Null();
    while (Q.Step()) {
      const bool View = Q.Text(2) == "view";
      if (View ? !Views : !Tables) continue;
      AddRow(Stmt, {Q.Value(0), N, Q.Value(1), Variant(View ? "VIEW" : "TABLE"), N});
    }
  }
  FinishCatalogResult(Stmt);
}

void TODBCSqliteMetaData::GetTablePrivileges(TODBCStatement& Stmt, const std::string&,
                                             const std::string&, const std::string&) {
  EmptyResult(Stmt, crTablePrivileges);
}

void TODBCSqliteMetaData::GetColumnPrivileges(TODBCStatement& Stmt, const std::string&,
                                              const std::string&, const std::string&,
                                              const std::string&) {
  EmptyResult(Stmt, crColumnPrivileges);
}

// A recent SQLColumns answer, opened again while what it is made of stays the same: the
// arguments, the CREATE TABLE text of every table it covers, how LIKE matches case and the
// answers for their declared types. An ordinary table's columns follow from its CREATE TABLE text
// alone (ALTER TABLE rewrites it), so a changed table, a table added or dropped, or other databases
// change the key. Views and virtual tables take their columns from elsewhere: answers covering one
// are not kept.
struct TODBCSqliteMetaData::TColumnsAnswer {
  std::string Key;
  std::vector<TTypeProbe> Types;
  TCatalogRecords Records;
};

TODBCSqliteMetaData::~TODBCSqliteMetaData() = default;

namespace {

// Kept answers are bounded, so a large schema is not held twice; a few dozen answers serve an
// application that asks for each table's columns in turn.
constexpr size_t cMaxKeptBytes = size_t{16} << 20;
constexpr size_t cMaxKeptAnswers = 64;

void AppendKeyPart(std::string& Key, std::string_view Part) {
  const auto Size = static_cast<uint32_t>(Part.size());
  Key.append(reinterpret_cast<const char*>(&Size), sizeof Size);
  Key += Part;
}

// The tables of the databases named by Databases, one compound statement: each row the
// database's index, the table's name, type and CREATE text; ?2 the table. The last row is a
// marker (index -1) carrying how LIKE matches case now (PRAGMA case_sensitive_like), which
// shapes the answer to a column pattern without changing any table.
std::string SchemaTablesSQL(const std::vector<std::string>& Databases, const char* TableCondition) {
  std::string SQL;
  for (size_t I = 0; I < Databases.size(); ++I) {
    SQL += "SELECT " + std::to_string(I) + ", t.name, t.type, t.sql FROM " +
           QuotedName(Databases[I]) +
           ".sqlite_schema AS t WHERE t.type IN ('table', 'view') "
           "AND t.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ";
    SQL += TableCondition;
    SQL += "UNION ALL ";
  }
  return SQL += "SELECT -1, NULL, NULL, 'a' LIKE 'A'";
}

// The column rows of SQLColumns from the engine, in table name order; the declared types
// resolved go to Types.
void ReadColumnRows(TODBCSqliteMetaData& Meta, TODBCStatement& Stmt, TSQLiteConnection& Lite,
                    const std::string& SQL, const std::string& Catalog, const std::string& Table,
                    const std::string& Column, std::vector<TTypeProbe>& Types,
                    TCatalogRecords* Capture) {
  TCatalogQuery Q(Lite, SQL);
  Q.Bind(1, Catalog);
  Q.Bind(2, Table);
  Q.Bind(3, Column);
  TTypeResolver Resolver(Meta, Stmt);
  const Variant N = Variant::Null();
  // The engine gives each table's columns in order; the tables are put in name order here,
  // which costs far less than the engine sorting every column row.
  struct TTable {
    std::string Database, Name;
    Variant DatabaseValue, NameValue;  // shared by the table's rows
    size_t First = 0, Count = 0;
  };
  std::vector<TTable> Tables;
  std::vector<Variant> Values;
  constexpr size_t cWidth = 18;
  const Variant Yes("YES"), No("NO"), NoNulls(int16_t{SQL_NO_NULLS}), Nulls(int16_t{SQL_NULLABLE});
  while (Q.Step()) {
    if (Tables.empty() || !Q.TextIs(1, Tables.back().Name) ||
        !Q.TextIs(0, Tables.back().Database)) {
      TTable& T = Tables.emplace_back();
      T.Database = Q.Text(0);
      T.Name = Q.Text(1);
      T.DatabaseValue = Variant(T.Database);
      T.NameValue = Variant(T.Name);
      T.First = Values.size() / cWidth;
    }
    TTable& Table = Tables.back();
    ++Table.Count;
    const std::string Name = Q.Text(3), Declared = Q.Text(4);
    const TResolvedType& T = Resolver.Resolve(Name, Declared, Q.Int(7) > 0);
    const bool NotNull = Q.Int(5) != 0;
    for (const Variant& V :
         {Table.DatabaseValue, N, Table.NameValue, Variant(Name), T.SQLTypeValue, T.TypeNameValue,
          T.ColumnSize, T.BufferLength, T.DecimalDigits, T.NumPrecRadix, NotNull ? NoNulls : Nulls,
          N, Q.Value(6), Variant(T.SQLDataType), T.DatetimeSub, T.CharOctetLength,
          Variant(static_cast<int32_t>(Q.Int(2) + 1)), NotNull ? No : Yes})
      Values.push_back(V);
  }
  std::stable_sort(Tables.begin(), Tables.end(), [](const TTable& A, const TTable& B) {
    return A.Database != B.Database ? A.Database < B.Database : A.Name < B.Name;
  });
  for (const TTable& T : Tables)
    for (size_t R = T.First; R < T.First + T.Count; ++R)
      Meta.MoveRow(Stmt, std::span<Variant>(Values.data() + R * cWidth, cWidth));
  Meta.FinishCatalogResult(Stmt, {}, Capture);
  Types = std::move(Resolver.Probes());
}

}  // namespace

void TODBCSqliteMetaData::GetColumns(TODBCStatement& Stmt, const std::string& Catalog,
                                     const std::string&, const std::string& TableName,
                                     const std::string& ColumnName) {
  BuildColumns(Stmt, crColumns);
  std::string Table = TableName, Column = ColumnName;
  const char* TableCondition = PatternCondition(Stmt, Table, cTableLike, cTableEquals, cTableAny);
  std::string SQL = cColumnsSQL;
  SQL.replace(SQL.find("%s"), 2,
              TableCondition == cTableEquals ? "pragma_table_list(?2)" : "pragma_table_list");
  SQL += TableCondition;
  SQL += PatternCondition(Stmt, Column, cColumnLike, cColumnEquals, cColumnAny);
  TSQLiteConnection& Lite = LiteOf(Connection());

  std::vector<std::string> Databases;
  if (Upper(Catalog) == "MAIN") {
    Databases.emplace_back("main");  // always attached, under that name only
  } else {
    TCatalogQuery Q(
        Lite, "SELECT name FROM pragma_database_list WHERE ?1 = '' OR name = ?1 COLLATE NOCASE");
    Q.Bind(1, Catalog);
    while (Q.Step()) Databases.emplace_back(Q.RawText(0));
  }
  std::string Key = SQL;
  AppendKeyPart(Key, Catalog);
  AppendKeyPart(Key, Table);
  AppendKeyPart(Key, Column);
  AppendKeyPart(Key, std::to_string(Stmt.GetMaxRows()) + (Lite.UseUTF8() ? "u" : "a"));
  bool Keep = true;
  TCatalogQuery Schema(Lite, SchemaTablesSQL(Databases, TableCondition));
  if (!Databases.empty()) Schema.Bind(2, Table);
  while (Schema.Step()) {
    const int64_t Database = Schema.Int(0);
    if (Database >= 0) {
      const std::string_view Type = Schema.RawText(2), Text = Schema.RawText(3);
      AppendKeyPart(Key, Databases[static_cast<size_t>(Database)]);
      AppendKeyPart(Key, Schema.RawText(1));
      AppendKeyPart(Key, Type);
      AppendKeyPart(Key, Text);
      Keep = Keep && Type == "table" && Text.starts_with("CREATE TABLE ");
      continue;
    }
    // The marker: the statement is still running, so the columns below are read from the same
    // schema as the texts above.
    AppendKeyPart(Key, Schema.RawText(3));
    auto& Kept = FColumnsAnswers;
    const auto Found =
        std::find_if(Kept.begin(), Kept.end(), [&](const auto& A) { return A->Key == Key; });
    if (Found != Kept.end()) {
      // Taken out: put back first when it still holds, else dropped.
      std::shared_ptr<TColumnsAnswer> Answer = std::move(*Found);
      Kept.erase(Found);
      TTypeResolver Types(*this, Stmt);
      if (Types.SameAnswers(Answer->Types) && ReplayCatalogResult(Stmt, Answer->Records)) {
        Kept.insert(Kept.begin(), std::move(Answer));
        return;
      }
    }
    auto Answer = std::make_shared<TColumnsAnswer>();
    ReadColumnRows(*this, Stmt, Lite, SQL, Catalog, Table, Column, Answer->Types,
                   Keep ? &Answer->Records : nullptr);
    if (Keep && Answer->Records.Kept &&
        Key.size() + Answer->Records.Images.size() <= cMaxKeptBytes) {
      Answer->Key = std::move(Key);
      Kept.insert(Kept.begin(), std::move(Answer));
      // The oldest answers go beyond the bounds.
      size_t Bytes = 0, Count = 0;
      auto It = Kept.begin();
      for (; It != Kept.end(); ++It) {
        Bytes += (*It)->Key.size() + (*It)->Records.Images.size();
        if (++Count > cMaxKeptAnswers || Bytes > cMaxKeptBytes) break;
      }
      Kept.erase(It, Kept.end());
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Keys

void TODBCSqliteMetaData::GetPrimaryKeys(TODBCStatement& Stmt, const std::string& Catalog,
                                         const std::string&, const std::string& TableName) {
  BuildColumns(Stmt, crPrimaryKeys);
  TCatalogQuery Q(LiteOf(Connection()), cPrimaryKeysSQL);
  Q.Bind(1, Catalog);
  Q.Bind(2, TableName);
  const Variant N = Variant::Null();
  while (Q.Step()) {
    // Key names follow the CREATE TABLE parser's naming of a table's primary key.
    const std::string Table = Q.Text(1);
    AddRow(Stmt, {Q.Value(0), N, Variant(Table), Q.Value(2),
                  Variant(static_cast<int16_t>(Q.Int(3))), Variant("pk_" + LowerCase(Table))});
  }
  FinishCatalogResult(Stmt);
}

void TODBCSqliteMetaData::GetForeignKeys(TODBCStatement& Stmt, const std::string& PKCatalog,
                                         const std::string&, const std::string& PKTableName,
                                         const std::string& FKCatalog, const std::string&,
                                         const std::string& FKTableName) {
  BuildColumns(Stmt, crForeignKeys);
  std::string SQL = cForeignKeysSQL;
  SQL += FKTableName.empty() ? cForeignKeysByParent : cForeignKeysByChild;
  TCatalogQuery Q(LiteOf(Connection()), SQL);
  // Both tables live in one database: a key never refers across databases.
  Q.Bind(1, FKCatalog.empty() ? PKCatalog : FKCatalog);
  Q.Bind(2, FKTableName);
  Q.Bind(3, PKTableName);
  const Variant N = Variant::Null();
  struct TKey {
    int64_t Id = -1;
    std::string Name;
  } Key;
  // The deferrability of the keys of the current child table, in declaration order; the
  // engine numbers a table's keys from the last declared.
  std::string DeferrableOf;
  std::vector<int16_t> Deferrable;
  std::vector<Variant> Pending;
  auto Flush = [&] {
    // Every column of a key carries the key's name, known once its last column is read.
    for (size_t I = 0; I < Pending.size(); I += 14) {
      Pending[I + 11] = Variant(Key.Name);
      AddRow(Stmt, std::span<const Variant>(Pending.data() + I, 14));
    }
    Pending.clear();
  };
  while (Q.Step()) {
    const std::string Db = Q.Text(0), Child = Q.Text(1);
    if (Q.Int(2) != Key.Id) {
      Flush();
      Key.Id = Q.Int(2);
      Key.Name = "fk_" + LowerCase(Child);
    }
    Key.Name += "_" + LowerCase(Q.Text(5));
    const Variant Db0(Db);
    const std::string Parent = Q.Text(4);
    const Variant PKName = Q.Int(9) > 0 ? Variant("pk_" + LowerCase(Parent)) : N;
    if (DeferrableOf != Db + '\0' + Child) {
      DeferrableOf = Db + '\0' + Child;
      Deferrable = ForeignKeyDeferrability(CreateTableText(LiteOf(Connection()), Db, Child));
    }
    const auto Id = static_cast<size_t>(Q.Int(2));
    const int16_t Deferrability = Id < Deferrable.size() ? Deferrable[Deferrable.size() - 1 - Id]
                                                         : int16_t{SQL_NOT_DEFERRABLE};
    for (const Variant& V :
         {Db0, N, Variant(Parent), Q.Value(6), Db0, N, Variant(Child), Q.Value(5),
          Variant(static_cast<int16_t>(Q.Int(3) + 1)), Variant(RuleCode(Q.Text(7))),
          Variant(RuleCode(Q.Text(8))), N, PKName, Variant(Deferrability)})
      Pending.push_back(V);
  }
  Flush();
  FinishCatalogResult(Stmt);
}

void TODBCSqliteMetaData::GetStatistics(TODBCStatement& Stmt, const std::string& Catalog,
                                        const std::string&, const std::string& TableName,
                                        uint16_t Unique, uint16_t) {
  BuildColumns(Stmt, crStatistics);
  TCatalogQuery Q(LiteOf(Connection()), cStatisticsSQL);
  Q.Bind(1, Catalog);
  Q.Bind(2, TableName);
  Q.Bind(3, static_cast<int64_t>(Unique == SQL_INDEX_UNIQUE ? 0 : 1));
  const Variant N = Variant::Null();
  std::string Last;
  bool First = true;
  while (Q.Step()) {
    const std::string Db = Q.Text(0), Table = Q.Text(1);
    const std::string Current = Db + '\0' + Table;
    if (First || Current != Last) {
      AddRow(Stmt, {Variant(Db), N, Variant(Table), N, N, N, Variant(int16_t{SQL_TABLE_STAT}), N, N,
                    N, N, N, N});
      Last = Current;
      First = false;
    }
    if (Q.IsNull(2) || Q.IsNull(4)) continue;
    AddRow(Stmt, {Variant(Db), N, Variant(Table),
                  Variant(static_cast<int16_t>(Q.Int(3) ? SQL_FALSE : SQL_TRUE)), N, Q.Value(2),
                  Variant(int16_t{SQL_INDEX_OTHER}), Variant(static_cast<int16_t>(Q.Int(4) + 1)),
                  Q.Value(5), Variant(Q.Int(6) ? "D" : "A"), N, N, N});
  }
  FinishCatalogResult(Stmt);
}

void TODBCSqliteMetaData::GetSpecialColumns(TODBCStatement& Stmt, uint16_t IdentifierType,
                                            const std::string& Catalog, const std::string&,
                                            const std::string& TableName, uint16_t, uint16_t) {
  // The client flag that this operation reads has no effect on the SQLite answer.
  BuildColumns(Stmt, crSpecialColumns);
  if (IdentifierType != SQL_BEST_ROWID) return FinishCatalogResult(Stmt);
  TCatalogQuery Q(LiteOf(Connection()), cSpecialColumnsSQL);
  Q.Bind(1, Catalog);
  Q.Bind(2, TableName);
  struct TKeyColumn {
    std::string Name, Declared;
  };
  std::vector<TKeyColumn> Keys;
  bool Found = false, View = false, WithoutRowid = false;
  std::string Db;
  while (Q.Step()) {
    if (!Found) {
      Found = true;
      Db = Q.Text(0);
      View = Q.Text(1) == "view";
      WithoutRowid = Q.Int(2) != 0;
    } else if (Q.Text(0) != Db) {
      break;  // the first database that holds the table answers
    }
    if (!Q.IsNull(3)) Keys.push_back({Q.Text(3), Q.Text(4)});
  }
  if (Found && !View) {
    TTypeResolver Types(*this, Stmt);
    auto Add = [&](const std::string& Name, const std::string& Declared, int16_t Pseudo) {
      const TResolvedType& T = Types.Resolve(Name, Declared, true);
      AddRow(Stmt, {Variant(int16_t{SQL_SCOPE_SESSION}), Variant(Name), Variant(T.SQLType),
                    Variant(Declared.empty() ? T.TypeName : Declared), T.ColumnSize, T.BufferLength,
                    T.DecimalDigits, Variant(Pseudo)});
    };
    // An INTEGER PRIMARY KEY is the rowid itself; any other key identifies a row as well.
    if (!Keys.empty()) {
      for (const TKeyColumn& K : Keys) Add(K.Name, K.Declared, SQL_PC_NOT_PSEUDO);
    } else if (!WithoutRowid) {
      Add("rowid", "INTEGER", SQL_PC_PSEUDO);
    }
  }
  FinishCatalogResult(Stmt);
}

void TODBCSqliteMetaData::ResolveTableName(std::string& KeyList, TODBCStatement&,
                                           const std::string& Catalog, const std::string&,
                                           const std::string& TableName) {
  KeyList.clear();
  TCatalogQuery Q(LiteOf(Connection()), cPrimaryKeysSQL);
  Q.Bind(1, Catalog);
  Q.Bind(2, TableName);
  while (Q.Step()) {
    if (!KeyList.empty()) KeyList += ';';
    KeyList += Q.Text(2);
  }
}

}  // namespace tvx
