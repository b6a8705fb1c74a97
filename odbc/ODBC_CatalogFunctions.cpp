// The catalog exports: the statement-state check, the rules that turn each name argument into a
// text or an absent value (or refuse it), then the catalog object's entry operation.
#include <sqlext.h>

#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

// The settings the argument rules read, and the first refusal posted.
class TCatalogArgs {
 public:
  // The settings are read once, so all arguments of one call are judged by the same rules. The
  // static_cast relies on CatalogCall having tested the same pointer with dynamic_cast; construct
  // this object only after that test.
  explicit TCatalogArgs(TODBCStatement& Stmt)
      : FStmt(Stmt),
        FConn(Stmt.GetConnection()),
        FMeta(static_cast<TODBCCatalogMetaData&>(*FConn.GetMetaData())),
        FCatalogs(FConn.GetInfoYN(SQL_CATALOG_NAME)),
        FSchemas(FMeta.SupportsCatalogFunction(mkSchemas)),
        FMetadataId(Stmt.GetMetadataId()),
        FAllowNull(FConn.GetAllowNullStringsInMetadata()),
        FEmptyAsNull(FConn.GetEmptyStringsAsNullInMetadata()) {}

  // Ask this once the arguments are read: a refused argument and an absent one both come back as
  // an empty optional, so the value alone does not tell them apart.
  bool Failed() const noexcept { return FFailed; }
  TODBCCatalogMetaData& Meta() const noexcept { return FMeta; }
  bool Catalogs() const noexcept { return FCatalogs; }
  bool Schemas() const noexcept { return FSchemas; }
  bool EmptyAsNull() const noexcept { return FEmptyAsNull; }

  // Under the metadata-id setting a null catalog is refused only where catalogs are supported.
  // Whether null strings are allowed plays no part here, unlike in Schema.
  TCatalogArg Catalog(const SQLCHAR* Text, SQLSMALLINT Length) {
    return Qualifier(Text, Length, FCatalogs, FMetadataId && FCatalogs);
  }
  // Under the metadata-id setting a null schema is refused unless null strings are allowed,
  // whether or not schemas are supported.
  TCatalogArg Schema(const SQLCHAR* Text, SQLSMALLINT Length) {
    return Qualifier(Text, Length, FSchemas, FMetadataId && !FAllowNull);
  }
  TCatalogArg Pattern(const SQLCHAR* Text, SQLSMALLINT Length) {
    // A null pattern is an absent value, or HY009 when metadata-id is on and null strings are not
    // allowed. No test of FFailed is needed first, since Refuse posts nothing after an earlier
    // refusal.
    if (!Text) return NullArg(FMetadataId && !FAllowNull);
    return Read(Text, Length);
  }
  TCatalogArg Required(const SQLCHAR* Text, SQLSMALLINT Length) {
    // The null rule is stricter than in Pattern: metadata-id plays no part, so a null is refused
    // whenever null strings are not allowed.
    if (!Text) return NullArg(!FAllowNull);
    return Read(Text, Length);
  }
  TCatalogArg Optional(const SQLCHAR* Text, SQLSMALLINT Length) {
    // A null is accepted here under every setting; a text that is present can still be refused by
    // Read.
    if (!Text || FFailed) return std::nullopt;
    return Read(Text, Length);
  }
  // SQLTables' own qualifier rule: the text is read first, then refused unless supported or
  // empty.
  TCatalogArg TablesQualifier(const SQLCHAR* Text, SQLSMALLINT Length, bool Supported,
                              bool NullRefused) {
    if (FFailed) return std::nullopt;
    if (!Text) return NullArg(NullRefused);
    // Unlike Qualifier, this reads the text even where the qualifier is unsupported, so a
    // malformed one reports the state from ReadInString and not HYC00.
    TCatalogArg Value = Read(Text, Length);
    // With an unsupported qualifier, SALES is refused but an empty text is returned as a value:
    // TablesExport needs it to recognise its enumerations and deals with the remaining empty ones
    // afterwards.
    if (Value && !Supported && !Value->empty()) return Refuse(ssHYC00);
    return Value;
  }
  // This and the next method repeat the null conditions of Catalog and Schema for TablesExport,
  // which does not go through those two. Change both places together.
  bool MetadataIdNullRefusedForCatalog() const noexcept { return FMetadataId && FCatalogs; }
  bool MetadataIdNullRefusedForSchema() const noexcept { return FMetadataId && !FAllowNull; }

  // Posts the first refusal and makes the later ones silent, so a call with several bad arguments
  // reports the first one read. The empty optional lets the caller's reading sequence run on to
  // its single check of Failed.
  TCatalogArg Refuse(TSQLState State) {
    if (!FFailed) FStmt.PostState(State);
    FFailed = true;
    return std::nullopt;
  }

 private:
  TCatalogArg Qualifier(const SQLCHAR* Text, SQLSMALLINT Length, bool Supported, bool NullRefused) {
    if (FFailed) return std::nullopt;
    if (!Text) return NullArg(NullRefused);
    // Without the empty-as-null setting, any text for an unsupported qualifier is refused, even an
    // empty one, and it is not read at all.
    if (!Supported && !FEmptyAsNull) return Refuse(ssHYC00);
    TCatalogArg Value = Read(Text, Length);
    // Reached for an unsupported qualifier only with empty-as-null on: an empty text passes, still
    // as an empty value and not as an absent one, and anything longer is refused.
    if (Value && !Supported && !Value->empty()) return Refuse(ssHYC00);
    return Value;
  }
  TCatalogArg NullArg(bool Refused) {
    if (Refused) return Refuse(ssHY009);
    return std::nullopt;
  }
  TCatalogArg Read(const SQLCHAR* Text, SQLSMALLINT Length) {
    // After a refusal no further text is read.
    if (FFailed) return std::nullopt;
    std::string Value;
    // The state returned by ReadInString is posted unchanged, so the reason for a malformed text
    // or length reaches the application.
    const TSQLState State = ReadInString(Text, Length, Value);
    if (State != ssSuccess) return Refuse(State);
    return Value;
  }

  TODBCStatement& FStmt;
  // FConn and FMeta must stay declared above the flags: members are initialised in declaration
  // order, and the flags are read through these references.
  TODBCConnection& FConn;
  TODBCCatalogMetaData& FMeta;
  bool FCatalogs, FSchemas, FMetadataId, FAllowNull, FEmptyAsNull;
  bool FFailed = false;
};

// The common frame: the first checks of the function (a required name that is null), the
// state, then Work with the arguments; the cursor is reset before the catalog call.
template <typename F>
SQLRETURN CatalogCall(SQLHSTMT Statement, bool RequiredNull, F&& Work) noexcept {
  // The order of the checks decides which error wins: a null required name on a statement with an
  // open cursor gives HY009, not 24000.
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (RequiredNull) return Fail(Stmt, ssHY009);
    // The comparison relies on the order of the state values: ssFetching and every state above it
    // count as an open cursor.
    if (Stmt.GetState() >= ssFetching) return Fail(Stmt, ss24000);
    // A null metadata pointer fails this test as well as one of another type, so both end in
    // IM001. TCatalogArgs depends on the test having passed.
    if (!dynamic_cast<TODBCCatalogMetaData*>(Stmt.GetConnection().GetMetaData()))
      return Fail(Stmt, ssIM001);
    TCatalogArgs Args(Stmt);
    return Work(Stmt, Args);
  });
}

// Once every argument is read: the cursor reset, then the catalog call.
template <typename F>
SQLRETURN Dispatch(TODBCStatement& Stmt, TCatalogArgs& A, F&& Call) {
  // Refuse has already posted the diagnostic, so the bare error code is enough. Returning before
  // the reset leaves the statement's earlier SQL and fields as they were.
  if (A.Failed()) return SQL_ERROR;
  Stmt.ResetCursor();
  Call(A.Meta());
  return cReturnFromState;
}

// An absent argument equals nothing, not even the empty text, so a null passed to SQLTables does
// not select an enumeration.
bool IsEqual(const TCatalogArg& Arg, std::string_view Text) { return Arg && *Arg == Text; }

// Whether an argument reads as Text; a null or malformed one does not.
bool IsText(const SQLCHAR* Arg, SQLSMALLINT Length, std::string_view Text) {
  std::string Value;
  // Nothing is posted from here. A malformed text just compares as false, and the regular read of
  // the same argument reports it later.
  return ReadInString(Arg, Length, Value) == ssSuccess && Value == Text;
}

}  // namespace

SQLRETURN TablesExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                       SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                       SQLSMALLINT TableLength, SQLCHAR* Type, SQLSMALLINT TypeLength) noexcept {
  // Dispatch is not used here, because the choice between the three enumerations and the plain
  // listing can still end in an error after the arguments are read.
  return CatalogCall(Statement, false, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    // The catalog has to be read first: its value takes part in deciding whether the schema
    // argument is an enumeration request.
    const TCatalogArg Cat = A.TablesQualifier(Catalog, CatalogLength, A.Catalogs(),
                                              A.MetadataIdNullRefusedForCatalog());
    // The schema enumeration answers even where schemas are not supported.
    const bool SchemaList =
        IsEqual(Cat, "") && IsText(Schema, SchemaLength, "%") && IsText(Table, TableLength, "");
    // For catalog "", schema "%" and table "", SchemaList is true, so "%" passes as if schemas
    // were supported. Otherwise it would be refused with HYC00 before the enumeration is
    // recognised.
    const TCatalogArg Sch = A.TablesQualifier(Schema, SchemaLength, A.Schemas() || SchemaList,
                                              A.MetadataIdNullRefusedForSchema());
    const TCatalogArg Tab = A.Pattern(Table, TableLength);
    const TCatalogArg Types = A.Optional(Type, TypeLength);
    if (A.Failed()) return SQL_ERROR;
    Stmt.ResetCursor();
    TODBCCatalogMetaData& M = A.Meta();
    // The enumerations need exact texts: "%", "", "" lists catalogs, while "%", null, "" falls
    // through to OpenTables. The table types are compared only in the third case.
    if (IsEqual(Cat, "%") && IsEqual(Sch, "") && IsEqual(Tab, "")) {
      M.OpenDefaultCatalogList(Stmt);
    } else if (IsEqual(Sch, "%") && IsEqual(Cat, "") && IsEqual(Tab, "")) {
      M.OpenSchemaList(Stmt);
    } else if (IsEqual(Types, "%") && IsEqual(Cat, "") && IsEqual(Sch, "") && IsEqual(Tab, "")) {
      M.OpenTableTypeList(Stmt);
    } else {
      // A non-empty unsupported qualifier was refused while being read, so what is caught here is
      // an empty one outside the enumerations, such as catalog "" with table ORDERS where catalogs
      // are not supported.
      if ((Cat && !A.Catalogs() && !A.EmptyAsNull()) || (Sch && !A.Schemas() && !A.EmptyAsNull()))
        return Fail(Stmt, ssHYC00);
      M.OpenTables(Stmt, Cat, Sch, Tab, Types);
    }
    return cReturnFromState;
  });
}

SQLRETURN ColumnsExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                        SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                        SQLSMALLINT TableLength, SQLCHAR* Column,
                        SQLSMALLINT ColumnLength) noexcept {
  return CatalogCall(Statement, false, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    // Arguments are read in parameter order, here and in the exports below, and that order settles
    // which refusal is reported when several are bad.
    const TCatalogArg Cat = A.Catalog(Catalog, CatalogLength);
    const TCatalogArg Sch = A.Schema(Schema, SchemaLength);
    const TCatalogArg Tab = A.Pattern(Table, TableLength);
    const TCatalogArg Col = A.Pattern(Column, ColumnLength);
    return Dispatch(Stmt, A,
                    [&](TODBCCatalogMetaData& M) { M.OpenColumns(Stmt, Cat, Sch, Tab, Col); });
  });
}

SQLRETURN ColumnPrivilegesExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                                 SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                                 SQLSMALLINT TableLength, SQLCHAR* Column,
                                 SQLSMALLINT ColumnLength) noexcept {
  // A null table is refused before the statement state is looked at, whereas a null column goes
  // through the pattern rule and may be absent.
  return CatalogCall(Statement, !Table, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    const TCatalogArg Cat = A.Catalog(Catalog, CatalogLength);
    const TCatalogArg Sch = A.Schema(Schema, SchemaLength);
    const TCatalogArg Tab = A.Required(Table, TableLength);
    const TCatalogArg Col = A.Pattern(Column, ColumnLength);
    return Dispatch(Stmt, A, [&](TODBCCatalogMetaData& M) {
      M.OpenColumnPrivileges(Stmt, Cat, Sch, Tab, Col);
    });
  });
}

SQLRETURN TablePrivilegesExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                                SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                                SQLSMALLINT TableLength) noexcept {
  // The table is a pattern here, unlike in ColumnPrivilegesExport, so a null one is not refused up
  // front.
  return CatalogCall(Statement, false, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    const TCatalogArg Cat = A.Catalog(Catalog, CatalogLength);
    const TCatalogArg Sch = A.Schema(Schema, SchemaLength);
    const TCatalogArg Tab = A.Pattern(Table, TableLength);
    return Dispatch(Stmt, A,
                    [&](TODBCCatalogMetaData& M) { M.OpenTablePrivileges(Stmt, Cat, Sch, Tab); });
  });
}

SQLRETURN PrimaryKeysExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                            SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                            SQLSMALLINT TableLength) noexcept {
  return CatalogCall(Statement, !Table, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    const TCatalogArg Cat = A.Catalog(Catalog, CatalogLength);
    const TCatalogArg Sch = A.Schema(Schema, SchemaLength);
    const TCatalogArg Tab = A.Required(Table, TableLength);
    return Dispatch(Stmt, A,
                    [&](TODBCCatalogMetaData& M) { M.OpenPrimaryKeys(Stmt, Cat, Sch, Tab); });
  });
}

SQLRETURN ForeignKeysExport(SQLHSTMT Statement, SQLCHAR* PKCatalog, SQLSMALLINT PKCatalogLength,
                            SQLCHAR* PKSchema, SQLSMALLINT PKSchemaLength, SQLCHAR* PKTable,
                            SQLSMALLINT PKTableLength, SQLCHAR* FKCatalog,
                            SQLSMALLINT FKCatalogLength, SQLCHAR* FKSchema,
                            SQLSMALLINT FKSchemaLength, SQLCHAR* FKTable,
                            SQLSMALLINT FKTableLength) noexcept {
  // One of the two tables is enough. With PKTable null and FKTable ORDERS the call goes on, and
  // both null gives HY009.
  return CatalogCall(Statement, !PKTable && !FKTable,
                     [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
                       const TCatalogArg PC = A.Catalog(PKCatalog, PKCatalogLength);
                       const TCatalogArg PS = A.Schema(PKSchema, PKSchemaLength);
                       // Pattern and not Required, for both tables: Required would refuse the null
                       // side whenever null strings are not allowed. With metadata-id on, Pattern
                       // still refuses it in that case.
                       const TCatalogArg PT = A.Pattern(PKTable, PKTableLength);
                       const TCatalogArg FC = A.Catalog(FKCatalog, FKCatalogLength);
                       const TCatalogArg FS = A.Schema(FKSchema, FKSchemaLength);
                       const TCatalogArg FT = A.Pattern(FKTable, FKTableLength);
                       return Dispatch(Stmt, A, [&](TODBCCatalogMetaData& M) {
                         M.OpenForeignKeys(Stmt, PC, PS, PT, FC, FS, FT);
                       });
                     });
}

SQLRETURN ProceduresExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                           SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Proc,
                           SQLSMALLINT ProcLength) noexcept {
  return CatalogCall(Statement, false, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    const TCatalogArg Cat = A.Catalog(Catalog, CatalogLength);
    const TCatalogArg Sch = A.Schema(Schema, SchemaLength);
    // The procedure name follows the same null rule as a table pattern, so null means absent
    // unless metadata-id forbids it.
    const TCatalogArg Name = A.Pattern(Proc, ProcLength);
    return Dispatch(Stmt, A,
                    [&](TODBCCatalogMetaData& M) { M.OpenProcedures(Stmt, Cat, Sch, Name); });
  });
}

SQLRETURN ProcedureColumnsExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                                 SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Proc,
                                 SQLSMALLINT ProcLength, SQLCHAR* Column,
                                 SQLSMALLINT ColumnLength) noexcept {
  return CatalogCall(Statement, false, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    const TCatalogArg Cat = A.Catalog(Catalog, CatalogLength);
    const TCatalogArg Sch = A.Schema(Schema, SchemaLength);
    const TCatalogArg Name = A.Pattern(Proc, ProcLength);
    const TCatalogArg Col = A.Pattern(Column, ColumnLength);
    return Dispatch(Stmt, A, [&](TODBCCatalogMetaData& M) {
      M.OpenProcedureColumns(Stmt, Cat, Sch, Name, Col);
    });
  });
}

SQLRETURN StatisticsExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                           SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                           SQLSMALLINT TableLength, SQLUSMALLINT Unique,
                           SQLUSMALLINT Reserved) noexcept {
  return CatalogCall(Statement, !Table, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    // The two option codes are checked after the statement state but before any name is read, so a
    // bad Unique wins over a bad catalog. Fail can be used directly, as Args has posted nothing
    // yet.
    if (Unique != SQL_INDEX_UNIQUE && Unique != SQL_INDEX_ALL) return Fail(Stmt, ssHY100);
    if (Reserved != SQL_ENSURE && Reserved != SQL_QUICK) return Fail(Stmt, ssHY101);
    const TCatalogArg Cat = A.Catalog(Catalog, CatalogLength);
    const TCatalogArg Sch = A.Schema(Schema, SchemaLength);
    const TCatalogArg Tab = A.Required(Table, TableLength);
    return Dispatch(Stmt, A, [&](TODBCCatalogMetaData& M) {
      M.OpenStatistics(Stmt, Cat, Sch, Tab, Unique, Reserved);
    });
  });
}

SQLRETURN SpecialColumnsExport(SQLHSTMT Statement, SQLUSMALLINT IdentifierType, SQLCHAR* Catalog,
                               SQLSMALLINT CatalogLength, SQLCHAR* Schema, SQLSMALLINT SchemaLength,
                               SQLCHAR* Table, SQLSMALLINT TableLength, SQLUSMALLINT Scope,
                               SQLUSMALLINT Nullable) noexcept {
  return CatalogCall(Statement, !Table, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    // The codes are checked in a fixed order, identifier type, scope, nullable, each with its own
    // state; the first bad one ends the call before a name is read or the cursor is reset.
    if (IdentifierType != SQL_BEST_ROWID && IdentifierType != SQL_ROWVER)
      return Fail(Stmt, ssHY097);
    if (Scope != SQL_SCOPE_CURROW && Scope != SQL_SCOPE_TRANSACTION && Scope != SQL_SCOPE_SESSION)
      return Fail(Stmt, ssHY098);
    if (Nullable != SQL_NO_NULLS && Nullable != SQL_NULLABLE) return Fail(Stmt, ssHY099);
    const TCatalogArg Cat = A.Catalog(Catalog, CatalogLength);
    const TCatalogArg Sch = A.Schema(Schema, SchemaLength);
    const TCatalogArg Tab = A.Required(Table, TableLength);
    return Dispatch(Stmt, A, [&](TODBCCatalogMetaData& M) {
      M.OpenSpecialColumns(Stmt, IdentifierType, Cat, Sch, Tab, Scope, Nullable);
    });
  });
}

SQLRETURN GetTypeInfoExport(SQLHSTMT Statement, SQLSMALLINT DataType) noexcept {
  return CatalogCall(Statement, false, [&](TODBCStatement& Stmt, TCatalogArgs& A) -> SQLRETURN {
    // There are no name arguments that could be refused, so the reset follows at once. Args serves
    // only to reach the metadata object, and DataType is passed on without a check here.
    Stmt.ResetCursor();
    A.Meta().OpenTypeInfo(Stmt, DataType);
    return cReturnFromState;
  });
}

}  // namespace tvx
