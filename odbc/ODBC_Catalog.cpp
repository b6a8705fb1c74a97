// The catalog object's base: the type-information list with its SQLGetTypeInfo result and type
// lookup, the SQLTables enumerations, and the entry operations that turn the catalog arguments
// into the names the database-specific rows are asked for.
#include "odbc/ODBC_Catalog.h"

#include <sqlext.h>

#include <algorithm>

#include "core/Rtl.h"
#include "odbc/ODBC_DataTypeMap.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

// Answers the catalog calls of a statement in a fixed sequence. The optional arguments are checked
// for the "default" placeholder, resolved to plain catalog and schema names, and handed to a row
// hook such as GetTables, which raises here and is meant for a derived class. A name that cannot
// match gives an empty result without asking the hook. After the hook, a second pass over the
// statement's record set writes the default catalog and schema names into the rows. The list
// operations build their rows directly, and the type information lives in FTypeInfos, whose row 0
// is a fallback that listings skip.
constexpr const char* cUnit = "ODBC_MetaData";

// Raises instead of answering with no rows, so a database class that lacks a hook shows up as an
// error and not as a database without tables.
[[noreturn]] void MustOverride(const char* What) { throw EAssertionFailed(cUnit, What); }

// The comparison is exact: "Default" or " default" is an ordinary name, and an absent argument is
// no placeholder.
bool IsDefault(const TCatalogArg& Arg) { return Arg && *Arg == "default"; }

std::string TrimCatalog(std::string_view S) {
  // Bytes up to 32 count as blanks. The cast to unsigned char matters where char is signed: UTF-8
  // bytes from 0x80 up would be negative there and be cut off as blanks. A text of blanks alone
  // ends with B equal to E and gives an empty string.
  size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= 32) ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= 32) --E;
  return std::string(S.substr(B, E - B));
}

// Folds ASCII letters alone, so names that differ in the case of an accented letter still compare
// as different.
std::string AsciiLower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

// One pair of the dialect's enclosing identifier quotes removed, doubled closing quotes made
// single; a name quoted otherwise keeps its quotes.
std::string UnQuoteName(std::string_view Name, char Left, char Right) {
  // The length test keeps a lone quote character, which is both front and back when the two quotes
  // are the same, from being taken for a quoted name.
  if (Name.size() < 2 || Name.front() != Left || Name.back() != Right) return std::string(Name);
  const std::string_view Inner = Name.substr(1, Name.size() - 2);
  std::string Result;
  for (size_t I = 0; I < Inner.size(); ++I) {
    Result += Inner[I];
    // Skips the second of two closing quotes: with [ and ], "[a]]b]" has the inner text "a]]b" and
    // gives "a]b". An opening quote inside the name is copied as it is, since doubling applies to
    // the closing one.
    if (Inner[I] == Right && I + 1 < Inner.size() && Inner[I + 1] == Right) ++I;
  }
  return Result;
}

// Null, unset and text values are ruled out before AsInt64 is called, so a size kept as text does
// not match a number.
bool VariantEqualsInt(const Variant& V, int64_t N) {
  return !V.IsNull() && !V.IsEmpty() && V.VarType() != varString && V.AsInt64() == N;
}

}  // namespace

TODBCCatalogMetaData::TODBCCatalogMetaData(TODBCConnection& Connection)
    : TODBCMetaData(Connection) {}

TODBCCatalogMetaData::~TODBCCatalogMetaData() = default;

// ---------------------------------------------------------------------------------------------
// Type information

void TODBCCatalogMetaData::InitTypeInfo() {
  // Starting from an empty list puts the UNKNOWN row at index 0. Its place is relied on:
  // FindTypeInfoIndex falls back to index 0 and OpenTypeInfo begins at index 1, so real types have
  // to be added after it.
  FTypeInfos.clear();
  AddTypeInfo("UNKNOWN", 0, Variant::Null(), Variant::Null(), Variant::Null(), 1, 0, 0,
              Variant::Null(), Variant(int16_t{0}), Variant::Null(), Variant::Null(),
              Variant::Null(), Variant::Null());
}

// Adds a row without internal types. FindTypeInfoIndex can then find it by SQL type, and by column
// size when no internal type is asked for, but not through an internal type code.
void TODBCCatalogMetaData::AddTypeInfo(
    const std::string& TypeName, int16_t DataType, const Variant& LiteralPrefix,
    const Variant& LiteralSuffix, const Variant& CreateParams, int16_t Nullable,
    int16_t CaseSensitive, int16_t Searchable, const Variant& UnsignedAttribute,
    const Variant& FixedPrecScale, const Variant& AutoUniqueValue, const Variant& MinimumScale,
    const Variant& MaximumScale, const Variant& IntervalPrecision) {
  AddTypeInfoEx(TypeName, DataType, LiteralPrefix, LiteralSuffix, CreateParams, Nullable,
                CaseSensitive, Searchable, UnsignedAttribute, FixedPrecScale, AutoUniqueValue,
                MinimumScale, MaximumScale, IntervalPrecision, {});
}

void TODBCCatalogMetaData::AddTypeInfoEx(
    const std::string& TypeName, int16_t DataType, const Variant& LiteralPrefix,
    const Variant& LiteralSuffix, const Variant& CreateParams, int16_t Nullable,
    int16_t CaseSensitive, int16_t Searchable, const Variant& UnsignedAttribute,
    const Variant& FixedPrecScale, const Variant& AutoUniqueValue, const Variant& MinimumScale,
    const Variant& MaximumScale, const Variant& IntervalPrecision,
    std::vector<uint16_t> InternalTypes) {
  TODBCTypeInfo Row;
  Row.TypeName = TypeName;
  Row.LocalTypeName = Variant(TypeName);
  // The code is mapped to the ODBC version in force when the row is added, and a stored row does
  // not follow a later change of version. The size, radix and verbose type below are derived from
  // the unmapped DataType.
  Row.DataType = MapDateTimeType(DataType);
  // The size of a value of the type with no declared length; a type with seconds precision
  // counts the largest scale it carries, so that a client sizing fractions by it keeps them.
  int32_t Scale = 0;
  // Both the ODBC 2 and ODBC 3 codes are tested because DataType is still unmapped here. A null or
  // unset maximum scale leaves Scale at 0.
  if ((DataType == SQL_TYPE_TIMESTAMP || DataType == SQL_TIMESTAMP || DataType == SQL_TYPE_TIME ||
       DataType == SQL_TIME) &&
      !MaximumScale.IsNull() && !MaximumScale.IsEmpty())
    Scale = MaximumScale.AsInteger();
  // A timestamp with a maximum scale of 3 is sized by GetColumnSize with scale 3; one with scale
  // 0, like the types without seconds, takes GetDisplaySize.
  Row.ColumnSize =
      Variant(Scale > 0 ? GetColumnSize(DataType, 0, Scale, true) : GetDisplaySize(DataType));
  GetNumPrecRadix(Row.NumPrecRadix, DataType);
  // Fills two fields: the return value is the verbose type, and the datetime subcode is written
  // into the row through the second argument.
  Row.SQLDataType = GetVerboseType(DataType, Row.SQLDatetimeSub);
  Row.LiteralPrefix = LiteralPrefix;
  Row.LiteralSuffix = LiteralSuffix;
  Row.CreateParams = CreateParams;
  Row.Nullable = Nullable;
  Row.CaseSensitive = CaseSensitive;
  Row.Searchable = Searchable;
  Row.UnsignedAttribute = UnsignedAttribute;
  Row.FixedPrecScale = FixedPrecScale;
  Row.AutoUniqueValue = AutoUniqueValue;
  Row.MinimumScale = MinimumScale;
  Row.MaximumScale = MaximumScale;
  Row.IntervalPrecision = IntervalPrecision;
  Row.InternalTypes = std::move(InternalTypes);
  FTypeInfos.push_back(std::move(Row));
}

int16_t TODBCCatalogMetaData::MapDateTimeType(int16_t SQLType) const {
  return MapDateTimeTypeToVersion(SQLType, Connection().GetODBCVersion());
}

// Asks for the connection's ODBC version at each call, unlike the stored type rows, which keep the
// mapping they were added with.
int16_t TODBCCatalogMetaData::SQLTypeOfDataType(uint16_t DataType, uint16_t SubDataType) const {
  return TODBCDescriptorsClass::Instance().DataTypeToSQLType(DataType, SubDataType,
                                                             Connection().GetODBCVersion());
}

// Verbose is preset to the concise code, so a type for which the conversion writes nothing comes
// back unchanged.
int16_t TODBCCatalogMetaData::GetVerboseType(int16_t ConciseType, Variant& SubCode) {
  int16_t Verbose = ConciseType;
  ConciseTypeToVerboseType(ConciseType, Verbose, SubCode);
  return Verbose;
}

// Picks the best row in one pass. A row with the SQL type that also lists the internal type wins
// at once, as does one without internal types whose column size equals Size when DataType is 0.
// Failing that come the first row of another SQL type that lists the internal type, the first row
// of the SQL type, and row 0. Earlier rows win ties, so the order in which types are added
// matters.
int32_t TODBCCatalogMetaData::FindTypeInfoIndex(int32_t SQLType, int16_t DataType,
                                                int64_t Size) const {
  int32_t Same = -1, Other = -1;
  for (size_t I = 0; I < FTypeInfos.size(); ++I) {
    const TODBCTypeInfo& Row = FTypeInfos[I];
    // Internal types are stored unsigned, so the signed argument is converted first; without that,
    // codes above 32767 would compare as negative numbers and not be found.
    const bool Lists = std::find(Row.InternalTypes.begin(), Row.InternalTypes.end(),
                                 static_cast<uint16_t>(DataType)) != Row.InternalTypes.end();
    if (Row.DataType == SQLType) {
      if (Row.InternalTypes.empty() && DataType == 0 && VariantEqualsInt(Row.ColumnSize, Size))
        return static_cast<int32_t>(I);
      if (Lists) return static_cast<int32_t>(I);
      if (Same < 0) Same = static_cast<int32_t>(I);
    } else if (Other < 0 && Lists) {
      Other = static_cast<int32_t>(I);
    }
  }
  // The internal type outranks the SQL type. With row 1 of SQL type 12 listing nothing and row 2
  // of type -9 listing internal type 5, a search for SQL type 12 and internal type 5 sets Same to
  // 1 and Other to 2, and answers 2.
  if (Other >= 0) return Other;
  return Same >= 0 ? Same : 0;
}

TODBCTypeInfoAnswers TODBCCatalogMetaData::GetTypeInfoAnswers(int32_t Index) const {
  TODBCTypeInfoAnswers A;
  // An index outside the list gives default-constructed answers instead of an error; index 0 is
  // inside and answers with the UNKNOWN row.
  if (Index < 0 || static_cast<size_t>(Index) >= FTypeInfos.size()) return A;
  const TODBCTypeInfo& Row = FTypeInfos[static_cast<size_t>(Index)];
  // Null and unset attributes both become empty text, so the caller cannot tell them from an
  // attribute that is an empty string.
  auto Text = [](const Variant& V) {
    return V.IsNull() || V.IsEmpty() ? std::string() : V.AsString();
  };
  A.TypeName = Row.TypeName;
  A.LocalTypeName = Text(Row.LocalTypeName);
  A.LiteralPrefix = Text(Row.LiteralPrefix);
  A.LiteralSuffix = Text(Row.LiteralSuffix);
  A.CaseSensitive = Row.CaseSensitive;
  A.Searchable = Row.Searchable;
  return A;
}

// The values are positional and follow the 19 columns of the SQLGetTypeInfo result, which is why
// the local type name stands thirteenth, after the auto-unique attribute, and not beside the type
// name.
void TODBCCatalogMetaData::AddTypeInfoRow(TODBCStatement& Stmt, const TODBCTypeInfo& Row) {
  AddRow(Stmt,
         {Variant(Row.TypeName), Variant(Row.DataType), Row.ColumnSize, Row.LiteralPrefix,
          Row.LiteralSuffix, Row.CreateParams, Variant(Row.Nullable), Variant(Row.CaseSensitive),
          Variant(Row.Searchable), Row.UnsignedAttribute, Row.FixedPrecScale, Row.AutoUniqueValue,
          Row.LocalTypeName, Row.MinimumScale, Row.MaximumScale, Variant(Row.SQLDataType),
          Row.SQLDatetimeSub, Row.NumPrecRadix, Row.IntervalPrecision});
}

bool TODBCCatalogMetaData::OpenTypeInfo(TODBCStatement& Stmt, int16_t DataType) {
  BuildColumns(Stmt, crTypeInfo);
  // Starts at 1 to leave out the UNKNOWN row. DataType is compared as given with the mapped codes
  // of the rows, so a date or time code has to be the one for the ODBC version the rows were added
  // under.
  for (size_t I = 1; I < FTypeInfos.size(); ++I)
    if (DataType == SQL_ALL_TYPES || DataType == FTypeInfos[I].DataType)
      AddTypeInfoRow(Stmt, FTypeInfos[I]);
  // Read while the rows are still pending, before the result is finished. A type that matches
  // nothing still gets a finished, empty result; the return value tells the caller about it.
  const bool Any = PendingRowCount() > 0;
  FinishCatalogResult(Stmt);
  return Any;
}

// ---------------------------------------------------------------------------------------------
// Database-specific rows: the base has none

void TODBCCatalogMetaData::GetSupportedTableTypes(std::vector<std::string>& Types) {
  Types.clear();
  MustOverride("The GetSupportedTableTypes function must be overriden");
}

// Empty SQL is a valid answer, not a missing override: ListCatalogs then lists the server name as
// the one catalog. ColumnIndex tells which field of the query holds the catalog name.
void TODBCCatalogMetaData::GetCatalogListSQL(std::string& SQL, std::string& SortFields,
                                             int32_t& ColumnIndex) {
  SQL.clear();
  SortFields.clear();
  ColumnIndex = 0;
}

// The names arrive resolved and unquoted, and the table name is a pattern, "%" when none was
// given. An override has to leave the statement's record set readable, because OpenTables goes on
// to FillDefaultNames, which walks it.
void TODBCCatalogMetaData::GetTables(TODBCStatement&, const std::string&, const std::string&,
                                     const std::string&, const std::vector<std::string>&) {
  MustOverride("The GetTables procedure must be overriden");
}
void TODBCCatalogMetaData::GetTablePrivileges(TODBCStatement&, const std::string&,
                                              const std::string&, const std::string&) {
  MustOverride("The GetTablePrivileges procedure must be overriden");
}
void TODBCCatalogMetaData::GetColumns(TODBCStatement&, const std::string&, const std::string&,
                                      const std::string&, const std::string&) {
  MustOverride("The GetColumns procedure must be overriden");
}
// The table name comes through PlainName and may be empty, while the column name is a pattern.
void TODBCCatalogMetaData::GetColumnPrivileges(TODBCStatement&, const std::string&,
                                               const std::string&, const std::string&,
                                               const std::string&) {
  MustOverride("The GetColumnPrivileges procedure must be overriden");
}
void TODBCCatalogMetaData::GetPrimaryKeys(TODBCStatement&, const std::string&, const std::string&,
                                          const std::string&) {
  MustOverride("The GetPrimaryKeys procedure must be overriden");
}
// Takes the primary key side first, then the foreign key side. Either table name may be empty when
// the application gave just the other one.
void TODBCCatalogMetaData::GetForeignKeys(TODBCStatement&, const std::string&, const std::string&,
                                          const std::string&, const std::string&,
                                          const std::string&, const std::string&) {
  MustOverride("The GetForeignKeys procedure must be overriden");
}
void TODBCCatalogMetaData::GetSpecialColumns(TODBCStatement&, uint16_t, const std::string&,
                                             const std::string&, const std::string&, uint16_t,
                                             uint16_t) {
  MustOverride("The GetSpecialColumns procedure must be overriden");
}
void TODBCCatalogMetaData::GetStatistics(TODBCStatement&, const std::string&, const std::string&,
                                         const std::string&, uint16_t, uint16_t) {
  MustOverride("The GetStatistics procedure must be overriden");
}
void TODBCCatalogMetaData::GetProcedures(TODBCStatement&, const std::string&, const std::string&,
                                         const std::string&) {
  MustOverride("The GetProcedures procedure must be overriden");
}
void TODBCCatalogMetaData::GetProcedureColumns(TODBCStatement&, const std::string&,
                                               const std::string&, const std::string&,
                                               const std::string&) {
  MustOverride("The GetProcedureColumns procedure must be overriden");
}

// Answers with an empty list instead of raising, so a class without such a lookup need not
// override it.
void TODBCCatalogMetaData::ResolveTableName(std::string& KeyList, TODBCStatement&,
                                            const std::string&, const std::string&,
                                            const std::string&) {
  KeyList.clear();
}

// Asked by the entry operations before any name is resolved; false makes them answer with an empty
// result instead of an error. For schemas either of the two connection properties is enough, and
// kinds not named here count as supported.
bool TODBCCatalogMetaData::SupportsCatalogFunction(TODBCMetaDataKind Kind) const {
  switch (Kind) {
    case mkSchemas:
      return Connection().SupportsSchemaTerm() || Connection().SupportsSchemas();
    case mkProcedures:
    case mkProcedureColumns:
      return Connection().SupportsProcedures();
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------------------------
// SQLTables enumerations

void TODBCCatalogMetaData::ListTableTypes(TODBCStatement& Stmt) {
  BuildColumns(Stmt, crTables);
  std::vector<std::string> Types;
  GetSupportedTableTypes(Types);
  const Variant N = Variant::Null();
  // In a table type enumeration just the fourth column, the table type, carries a value; the other
  // four are null, as SQLTables defines it.
  for (const std::string& Name : Types) AddRow(Stmt, {N, N, N, Variant(Name), N});
  FinishCatalogResult(Stmt);
}

void TODBCCatalogMetaData::OpenTableTypeList(TODBCStatement& Stmt) { ListTableTypes(Stmt); }

void TODBCCatalogMetaData::ListCatalogs(TODBCStatement& Stmt) {
  BuildColumns(Stmt, crTables);
  const Variant N = Variant::Null();
  // Without catalog support no row is added, and the call still ends in a finished, empty result.
  if (Connection().SupportsCatalogs()) {
    std::string SQL, SortFields;
    int32_t ColumnIndex = 0;
    GetCatalogListSQL(SQL, SortFields, ColumnIndex);
    if (SQL.empty()) {
      const std::string Name = Connection().GetServer();
      AddRow(Stmt, {Variant(Name), N, N, N, N});
    } else {
      // A further record set of the statement's class runs the constant list query.
      Owned<TQVRecordSet> Rs = Stmt.GetRecordSetClass().Create();
      // The query runs on the statement's own core connection but in a record set apart, since the
      // statement's is taken by the result being built.
      Rs->SetConnection(Connection().GetCoreConnection());
      Rs->SetProp(prFetchAll, Variant(true));
      Rs->SetSQL(SQL);
      Rs->Open();
      // The order is applied to the opened record set and not through the query text, so
      // GetCatalogListSQL hands over the sort fields separately.
      if (!SortFields.empty()) Rs->SetIndexFieldNames(SortFields);
      uint8_t* Buf = Rs->AllocRecBuf();
      try {
        TFieldDesc* Field = Rs->Fields->Items(ColumnIndex);
        // The end shows only after a fetch, so a record is read before each test of GetEof; an
        // empty list leaves the loop before its body runs.
        for (Rs->SetToBegin(), Rs->GetNextRecord(Buf); !Rs->GetEof(); Rs->GetNextRecord(Buf)) {
          Variant Value;
          Rs->GetFieldAsVariant(Field, Buf, Value);
          AddRow(Stmt, {Value, N, N, N, N});
        }
      } catch (...) {
        // The record buffer is a raw allocation that no object owns, so it is freed on this path
        // as well as after the loop.
        TData::FreeRecBuf(Buf);
        throw;
      }
      TData::FreeRecBuf(Buf);
      Rs->Close();
    }
  }
  FinishCatalogResult(Stmt);
}

// A connection that presents a single default catalog name lists just that name and does not query
// the server; ListCatalogs serves the others.
void TODBCCatalogMetaData::OpenDefaultCatalogList(TODBCStatement& Stmt) {
  if (Connection().UsesDefaultCatalogName()) {
    const Variant N = Variant::Null();
    BuildColumns(Stmt, crTables);
    AddRow(Stmt, {Variant(GetDefaultCatalogName()), N, N, N, N});
    FinishCatalogResult(Stmt);
    return;
  }
  ListCatalogs(Stmt);
}

void TODBCCatalogMetaData::ListSchemas(TODBCStatement& Stmt) { EmptyResult(Stmt, crTables); }

void TODBCCatalogMetaData::OpenSchemaList(TODBCStatement& Stmt) {
  ListSchemas(Stmt);
  const int32_t Cat[] = {0};
  // False marks the catalog as given, so the default name is written into the rows even when
  // compatibility flag 3 is set.
  const bool CatEmpty[] = {false};
  FillDefaultNames(Stmt, Cat, {}, CatEmpty, {});
}

// Rewrites the finished result in place: each listed column gets the default name in every row,
// whatever the hook put there. CatalogColumns[I] pairs with CatalogArgEmpty[I], and likewise for
// the schemas; a column without a flag counts as one whose argument was given. Column numbers are
// zero-based.
void TODBCCatalogMetaData::FillDefaultNames(TODBCStatement& Stmt,
                                            std::span<const int32_t> CatalogColumns,
                                            std::span<const int32_t> SchemaColumns,
                                            std::span<const bool> CatalogArgEmpty,
                                            std::span<const bool> SchemaArgEmpty) {
  TODBCConnection& Conn = Connection();
  const bool Catalogs = Conn.UsesDefaultCatalogName(), Schemas = Conn.SupportsSchemas();
  // Returns before the record set is touched when there is no name to write or no column to write
  // it to.
  if ((!Catalogs && !Schemas) || (CatalogColumns.empty() && SchemaColumns.empty())) return;
  const bool Flag3 = Conn.GetEnvironment().GetCompatFlag(3);
  const Variant CatalogValue = Catalogs ? Variant(GetDefaultCatalogName()) : Variant::Null();
  const Variant SchemaValue = Schemas ? Variant(GetDefaultSchemaName()) : Variant::Null();
  TQVRecordSet& Rs = Stmt.GetRecordSet();
  Rs.SetToBegin();
  uint8_t* Buf = Rs.AllocRecBuf();
  auto Put = [&](std::span<const int32_t> Columns, std::span<const bool> ArgEmpty,
                 const Variant& Value) {
    // With flag 3 set, a column whose argument was empty keeps the hook's value. For columns {0,
    // 4} and flags {false, true}, column 0 is written and column 4 is left alone; with the flag
    // clear both are written.
    for (size_t I = 0; I < Columns.size(); ++I)
      if (!Flag3 || I >= ArgEmpty.size() || !ArgEmpty[I])
        Rs.PutFieldAsVariant(Rs.Fields->Items(Columns[I]), Buf, Value);
  };
  try {
    for (Rs.GetNextRecord(Buf); !Rs.GetEof(); Rs.GetNextRecord(Buf)) {
      if (Catalogs) Put(CatalogColumns, CatalogArgEmpty, CatalogValue);
      if (Schemas) Put(SchemaColumns, SchemaArgEmpty, SchemaValue);
      // The fields were changed in Buf alone; this stores them back into the record that was just
      // fetched.
      Rs.PutRecord(Buf);
    }
  } catch (...) {
    TData::FreeRecBuf(Buf);
    throw;
  }
  TData::FreeRecBuf(Buf);
  // The walk leaves the record set at its end; without the rewind the application's first fetch
  // would find no rows.
  Rs.SetToBegin();
}

// ---------------------------------------------------------------------------------------------
// Entry operations

bool TODBCCatalogMetaData::HasPlaceholder(std::initializer_list<const TCatalogArg*> Args) const {
  // With this connection option on, "default" loses its special meaning and goes on as an ordinary
  // name.
  if (Connection().GetEmptyStringsAsNullInMetadata()) return false;
  for (const TCatalogArg* Arg : Args)
    if (Arg && IsDefault(*Arg)) return true;
  return false;
}

// A "default" catalog or schema counts only when the connection supports that qualifier; otherwise
// it is left to the name resolution like any other text.
bool TODBCCatalogMetaData::QualifiedPlaceholder(const TCatalogArg& Catalog,
                                                const TCatalogArg& Schema) const {
  return (Connection().SupportsCatalogs() && HasPlaceholder({&Catalog})) ||
         (Connection().SupportsSchemaTerm() && HasPlaceholder({&Schema}));
}

namespace {

// Falls back to double quotes while the connection has no core connection to ask for its dialect.
std::pair<char, char> QuotesOf(TODBCConnection& Conn) {
  if (TQVConnection* Core = Conn.GetCoreConnection()) {
    TSQLInfo& Info = Core->GetSQLInfo();
    return {Info.LeftQuote(), Info.RightQuote()};
  }
  return {'"', '"'};
}

}  // namespace

// Turns the argument into the catalog name for the hook; absent, empty and blank arguments are
// treated alike. With a default catalog name, the argument has to be that name, ignoring quotes
// and ASCII case, and the connection's own spelling is passed on: with the default "main", " MAIN
// " gives "main" and "other" sets Mismatch. Without one, the unquoted argument is passed on as it
// is.
void TODBCCatalogMetaData::ResolveCatalog(TCatalogNames& Names, const TCatalogArg& Catalog,
                                          TCatalogMode Mode) const {
  const auto [L, R] = QuotesOf(Connection());
  const std::string Value = TrimCatalog(Catalog.value_or(std::string()));
  if (Connection().UsesDefaultCatalogName()) {
    if (Value.empty()) {
      Names.Catalog.clear();
    } else if (Mode == cmA && Value == "%") {
      Names.Catalog = GetDefaultCatalogName();
    } else if (AsciiLower(UnQuoteName(Value, L, R)) == AsciiLower(GetDefaultCatalogName())) {
      Names.Catalog = GetDefaultCatalogName();
    } else {
      Names.Mismatch = true;
    }
    return;
  }
  // An empty argument means the current catalog in mode cmB; modes cmA and cmC leave it empty and
  // let the hook decide.
  if (Value.empty())
    Names.Catalog = Mode == cmB ? Connection().GetCurrentCatalog() : std::string();
  else
    Names.Catalog = UnQuoteName(Value, L, R);
}

void TODBCCatalogMetaData::ResolveSchema(TCatalogNames& Names, const TCatalogArg& Schema,
                                         TSchemaMode Mode) const {
  // Relies on ResolveCatalog having run on the same Names: after a catalog mismatch the result is
  // empty anyway, so the schema is left unresolved.
  if (Names.Mismatch) return;
  const auto [L, R] = QuotesOf(Connection());
  // Unlike the catalog the schema is not trimmed, so " dbo" does not match a default schema "dbo".
  const std::string Value = Schema.value_or(std::string());
  if (Connection().SupportsSchemas()) {
    if (Value.empty()) {
      Names.Schema.clear();
    } else if (Mode == smP && Value == "%") {
      Names.Schema = GetDefaultSchemaName();
    } else if (AsciiLower(UnQuoteName(Value, L, R)) == AsciiLower(GetDefaultSchemaName())) {
      Names.Schema = GetDefaultSchemaName();
    } else {
      Names.Mismatch = true;
    }
    return;
  }
  // An empty schema becomes "%", any schema, in mode smP and stays empty in mode smQ. This holds
  // only where the connection has no default schema handling; with it, an empty argument stays
  // empty in both modes.
  if (Value.empty())
    Names.Schema = Mode == smP ? std::string("%") : std::string();
  else
    Names.Schema = UnQuoteName(Value, L, R);
}

// For arguments that are search patterns: absent or empty means no restriction and becomes "%".
// Wildcards in a given name pass through untouched.
std::string TODBCCatalogMetaData::PatternName(const TCatalogArg& Arg) const {
  const std::string Value = Arg.value_or(std::string());
  if (Value.empty()) return "%";
  const auto [L, R] = QuotesOf(Connection());
  return UnQuoteName(Value, L, R);
}

// For arguments that name one object: an absent one stays an empty string instead of widening to
// "%", so the hook can see that nothing was given.
std::string TODBCCatalogMetaData::PlainName(const TCatalogArg& Arg) const {
  const auto [L, R] = QuotesOf(Connection());
  return UnQuoteName(Arg.value_or(std::string()), L, R);
}

// Emptiness is judged on the resolved names, not the raw arguments: a catalog "%" that cmA turned
// into the default name counts as given, so its column is filled even with flag 3 set.
void TODBCCatalogMetaData::FillDefaults(TODBCStatement& Stmt, const TCatalogNames& Names) {
  const int32_t Cat[] = {0}, Sch[] = {1};
  const bool CatEmpty[] = {Names.Catalog.empty()}, SchEmpty[] = {Names.Schema.empty()};
  FillDefaultNames(Stmt, Cat, Sch, CatEmpty, SchEmpty);
}

// The shared path of the entry operations with one set of names. Rows runs after the support,
// placeholder and mismatch checks, so a hook is asked only when its names can match. The catalog
// must be resolved before the schema, and the default names are filled in after Rows, since they
// are written into the rows it produced.
template <typename F>
void TODBCCatalogMetaData::OpenQualified(TODBCStatement& Stmt, TODBCMetaDataKind Kind,
                                         TODBCCatalogResult Result, bool Placeholder,
                                         const TCatalogArg& Catalog, TCatalogMode CatalogMode,
                                         const TCatalogArg& Schema, TSchemaMode SchemaMode,
                                         bool FillNames, F&& Rows) {
  if (!SupportsCatalogFunction(Kind) || Placeholder) return EmptyResult(Stmt, Result);
  TCatalogNames Names;
  ResolveCatalog(Names, Catalog, CatalogMode);
  ResolveSchema(Names, Schema, SchemaMode);
  if (Names.Mismatch) return EmptyResult(Stmt, Result);
  Rows(Names);
  if (FillNames) FillDefaults(Stmt, Names);
}

void TODBCCatalogMetaData::OpenTables(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                                      const TCatalogArg& Schema, const TCatalogArg& TableName,
                                      const TCatalogArg& TableType) {
  // The one operation that uses cmA, so a catalog of "%" is accepted as the default catalog here.
  // The table type list is split into separate names for the hook.
  OpenQualified(Stmt, mkTables, crTables,
                HasPlaceholder({&Catalog, &Schema, &TableName, &TableType}), Catalog, cmA, Schema,
                smP, true, [&](const TCatalogNames& N) {
                  GetTables(Stmt, N.Catalog, N.Schema, PatternName(TableName),
                            SplitTableTypes(TableType.value_or(std::string())));
                });
}

void TODBCCatalogMetaData::OpenTablePrivileges(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                                               const TCatalogArg& Schema,
                                               const TCatalogArg& TableName) {
  OpenQualified(Stmt, mkTablePrivileges, crTablePrivileges,
                HasPlaceholder({&Catalog, &Schema, &TableName}), Catalog, cmB, Schema, smP, true,
                [&](const TCatalogNames& N) {
                  GetTablePrivileges(Stmt, N.Catalog, N.Schema, PatternName(TableName));
                });
}

void TODBCCatalogMetaData::OpenColumns(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                                       const TCatalogArg& Schema, const TCatalogArg& TableName,
                                       const TCatalogArg& ColumnName) {
  OpenQualified(
      Stmt, mkColumns, crColumns, HasPlaceholder({&Catalog, &Schema, &TableName, &ColumnName}),
      Catalog, cmB, Schema, smP, true, [&](const TCatalogNames& N) {
        GetColumns(Stmt, N.Catalog, N.Schema, PatternName(TableName), PatternName(ColumnName));
      });
}

void TODBCCatalogMetaData::OpenColumnPrivileges(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                                                const TCatalogArg& Schema,
                                                const TCatalogArg& TableName,
                                                const TCatalogArg& ColumnName) {
  // The table is a plain name and the column a pattern, as SQLColumnPrivileges defines them. Mode
  // cmC passes an empty catalog on instead of putting in the current one.
  OpenQualified(Stmt, mkColumnPrivileges, crColumnPrivileges,
                QualifiedPlaceholder(Catalog, Schema) || HasPlaceholder({&TableName, &ColumnName}),
                Catalog, cmC, Schema, smQ, true, [&](const TCatalogNames& N) {
                  GetColumnPrivileges(Stmt, N.Catalog, N.Schema, PlainName(TableName),
                                      PatternName(ColumnName));
                });
}

void TODBCCatalogMetaData::OpenPrimaryKeys(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                                           const TCatalogArg& Schema,
                                           const TCatalogArg& TableName) {
  OpenQualified(Stmt, mkPrimaryKeys, crPrimaryKeys,
                QualifiedPlaceholder(Catalog, Schema) || HasPlaceholder({&TableName}), Catalog, cmB,
                Schema, smQ, true, [&](const TCatalogNames& N) {
                  GetPrimaryKeys(Stmt, N.Catalog, N.Schema, PlainName(TableName));
                });
}

void TODBCCatalogMetaData::OpenForeignKeys(TODBCStatement& Stmt, const TCatalogArg& PKCatalog,
                                           const TCatalogArg& PKSchema,
                                           const TCatalogArg& PKTableName,
                                           const TCatalogArg& FKCatalog,
                                           const TCatalogArg& FKSchema,
                                           const TCatalogArg& FKTableName) {
  // Does not use OpenQualified because two sets of names have to be resolved; the checks come in
  // the same order, with a connection setting that can turn foreign keys off.
  if (!SupportsCatalogFunction(mkForeignKeys) || !Connection().GetForeignKeysEnabled())
    return EmptyResult(Stmt, crForeignKeys);
  if (!Connection().GetEmptyStringsAsNullInMetadata()) {
    const bool Cats = Connection().SupportsCatalogs(), Term = Connection().SupportsSchemaTerm();
    // A "default" catalog counts on a side only when that side's table name is not "default" too,
    // and the table names count only when both are "default". With the primary key table "default"
    // and the foreign key table "orders", the call goes on and passes "default" as a plain name.
    if ((!IsDefault(PKTableName) && IsDefault(PKCatalog) && Cats) ||
        (IsDefault(PKSchema) && Term) ||
        (!IsDefault(FKTableName) && IsDefault(FKCatalog) && Cats) ||
        (IsDefault(FKSchema) && Term) || (IsDefault(PKTableName) && IsDefault(FKTableName)))
      return EmptyResult(Stmt, crForeignKeys);
  }
  TCatalogNames PK, FK;
  ResolveCatalog(PK, PKCatalog, cmC);
  ResolveSchema(PK, PKSchema, smQ);
  ResolveCatalog(FK, FKCatalog, cmC);
  ResolveSchema(FK, FKSchema, smQ);
  // One side that cannot match is enough for an empty result, since each row joins both sides.
  if (PK.Mismatch || FK.Mismatch) return EmptyResult(Stmt, crForeignKeys);
  GetForeignKeys(Stmt, PK.Catalog, PK.Schema, PlainName(PKTableName), FK.Catalog, FK.Schema,
                 PlainName(FKTableName));
  // Columns 0 and 1 are the catalog and schema of the primary key table, 4 and 5 those of the
  // foreign key table. The flags are kept per side, so with flag 3 set and just the primary key
  // side given, columns 4 and 5 keep the hook's values.
  const int32_t Cat[] = {0, 4}, Sch[] = {1, 5};
  const bool CatEmpty[] = {PK.Catalog.empty(), FK.Catalog.empty()};
  const bool SchEmpty[] = {PK.Schema.empty(), FK.Schema.empty()};
  FillDefaultNames(Stmt, Cat, Sch, CatEmpty, SchEmpty);
}

void TODBCCatalogMetaData::OpenSpecialColumns(TODBCStatement& Stmt, uint16_t IdentifierType,
                                              const TCatalogArg& Catalog, const TCatalogArg& Schema,
                                              const TCatalogArg& TableName, uint16_t Scope,
                                              uint16_t Nullable) {
  // FillNames is false because the SQLSpecialColumns result has no catalog or schema column;
  // filling would overwrite the scope and column name in columns 0 and 1.
  OpenQualified(Stmt, mkSpecialColumns, crSpecialColumns,
                QualifiedPlaceholder(Catalog, Schema) || HasPlaceholder({&TableName}), Catalog, cmB,
                Schema, smQ, false, [&](const TCatalogNames& N) {
                  GetSpecialColumns(Stmt, IdentifierType, N.Catalog, N.Schema, PlainName(TableName),
                                    Scope, Nullable);
                });
}

void TODBCCatalogMetaData::OpenStatistics(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                                          const TCatalogArg& Schema, const TCatalogArg& TableName,
                                          uint16_t Unique, uint16_t Reserved) {
  // Unique and Reserved go to the hook unchanged; an index restriction is the hook's to apply.
  OpenQualified(Stmt, mkStatistics, crStatistics,
                QualifiedPlaceholder(Catalog, Schema) || HasPlaceholder({&TableName}), Catalog, cmB,
                Schema, smQ, true, [&](const TCatalogNames& N) {
                  GetStatistics(Stmt, N.Catalog, N.Schema, PlainName(TableName), Unique, Reserved);
                });
}

void TODBCCatalogMetaData::OpenProcedures(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                                          const TCatalogArg& Schema, const TCatalogArg& ProcName) {
  // On a connection without procedure support OpenQualified answers with an empty result, so the
  // hook, which raises in this base, is not reached.
  OpenQualified(Stmt, mkProcedures, crProcedures, HasPlaceholder({&Catalog, &Schema, &ProcName}),
                Catalog, cmB, Schema, smP, true, [&](const TCatalogNames& N) {
                  GetProcedures(Stmt, N.Catalog, N.Schema, PatternName(ProcName));
                });
}

void TODBCCatalogMetaData::OpenProcedureColumns(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                                                const TCatalogArg& Schema,
                                                const TCatalogArg& ProcName,
                                                const TCatalogArg& ColumnName) {
  OpenQualified(Stmt, mkProcedureColumns, crProcedureColumns,
                HasPlaceholder({&Catalog, &Schema, &ProcName, &ColumnName}), Catalog, cmB, Schema,
                smP, true, [&](const TCatalogNames& N) {
                  GetProcedureColumns(Stmt, N.Catalog, N.Schema, PatternName(ProcName),
                                      PatternName(ColumnName));
                });
}

}  // namespace tvx
