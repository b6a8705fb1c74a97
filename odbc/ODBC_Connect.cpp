// The connection exports: SQLConnect, SQLDriverConnect, SQLDisconnect, SQLEndTran,
// SQLNativeSql, SQLGetConnectAttr and SQLSetConnectAttr.
#include "odbc/ODBC_Connect.h"

#include <sqlext.h>

#include <cstring>

#include "core/QVTypes.h"
#include "core/Rtl.h"
#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_ConnectionString.h"
#include "odbc/ODBC_Macros.h"

namespace tvx {

namespace {

inline constexpr TResString SCannotLoadLibrary{"odbc_connect.scannotloadlibrary",
                                               "Cannot load library: %s"};

// A text that may hold a password or a key: wiped when it goes.
struct TWipedText {
  std::string Text;
  TWipedText() = default;
  TWipedText(const TWipedText&) = delete;
  TWipedText& operator=(const TWipedText&) = delete;
  ~TWipedText() {
    if (!Text.empty()) explicit_bzero(Text.data(), Text.size());
  }
};

// Posts a failed read of a string argument; true when one was posted.
bool ReadFailed(TODBCObject& Obj, const SQLCHAR* Text, int32_t Length, std::string& Value) {
  TSQLState State = ReadInString(Text, Length, Value);
  Obj.PostState(State);
  return State != ssSuccess;
}

// The data source is missing: IM002 when the installer library loads, else the load failure.
void PostDataSourceMissing(TODBCConnection& Conn) {
  TODBCDSN& Reader = Conn.GetEnvironment().GetDSNReader();
  if (Reader.TryLoad())
    Conn.PostState(ssIM002);
  else
    Conn.PostError(ssHY000, Format(ResText(SCannotLoadLibrary), {Reader.GetLibraryName()}));
}

// Assigns the connection string. A value that cannot be applied fails the connect (08001):
// going on with partial settings could open a database other than, or less protected than, the
// one asked for. An unknown keyword is only a warning.
bool ApplyConnectionString(TODBCConnection& Conn, const std::string& Text) {
  try {
    Conn.SetConnectionString(Text);
  } catch (const std::exception& E) {
    Conn.PostError(ss08001, E.what());
    return false;
  }
  if (Conn.UnknownKeywordDropped()) Conn.PostState(ss01S00);
  return true;
}

// Opens the core connection; engine and core failures are connection failures.
void OpenConnection(TODBCConnection& Conn) {
  try {
    Conn.Connect();
  } catch (const EQVError& E) {
    Conn.PostError(ss08001, E.what());
  } catch (const std::exception& E) {
    Conn.PostError(ssHY000, E.what());
  }
}

bool IsError(const TODBCObject& Obj) { return Obj.GetMaxState() > ss02000; }

// "Key=Value;" with the value quoted for the builder.
std::string KeyPair(const TODBCConnection& Conn, std::string_view Key, const std::string& Value) {
  std::string Pair(Key);
  Pair += '=';
  Pair += Conn.GetBuilder().QuoteValue(Value);
  Pair += ';';
  return Pair;
}

SQLRETURN ConnectWithDSN(TODBCConnection& Conn, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                         SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                         SQLSMALLINT NameLength3) {
  std::string Name;
  if (ReadFailed(Conn, ServerName, NameLength1, Name)) return SQL_ERROR;
  TWipedText Pairs;
  if (!Conn.GetEnvironment().GetDSNReader().ReadDSN(Name, Pairs.Text, Conn.GetBuilder())) {
    PostDataSourceMissing(Conn);
    return SQL_ERROR;
  }
  std::string User;
  TWipedText Password;
  if (UserName && ReadFailed(Conn, UserName, NameLength2, User)) return SQL_ERROR;
  if (Authentication && ReadFailed(Conn, Authentication, NameLength3, Password.Text))
    return SQL_ERROR;
  TWipedText Text;
  Text.Text = KeyPair(Conn, "DSN", Name) + Pairs.Text;
  if (!ApplyConnectionString(Conn, Text.Text)) return SQL_ERROR;
  if (!User.empty()) Conn.SetUserName(User);
  if (!Password.Text.empty()) Conn.SetPassword(Password.Text);
  return cReturnFromState;
}

// Splits the driver connection string and assigns it, with the data source's keys before the
// keys given. False when nothing may be opened.
bool DriverConnect(TODBCConnection& Conn, SQLCHAR* InConnectionString, SQLSMALLINT Length) {
  TWipedText In;
  if (ReadFailed(Conn, InConnectionString, Length, In.Text)) return false;
  TODBCConnectionKeys Keys;
  try {
    Keys = Conn.GetBuilder().SplitConnectionKeys(In.Text);
  } catch (const std::exception& E) {
    // A text that cannot be read opens nothing: the builder's settings are not what was asked.
    Conn.PostError(ss01S00, E.what());
    return false;
  }
  TWipedText Rest, Text, Pairs;
  Rest.Text = std::move(Keys.Rest);
  const bool ByDSN = !Keys.DSN.empty();
  if (ByDSN || !Keys.FileDSN.empty()) {
    const std::string& Name = ByDSN ? Keys.DSN : Keys.FileDSN;
    if (!Conn.GetEnvironment().GetDSNReader().ReadDSN(Name, Pairs.Text, Conn.GetBuilder())) {
      PostDataSourceMissing(Conn);
      return false;
    }
    Text.Text = KeyPair(Conn, ByDSN ? "DSN" : "FILEDSN", Name) + Pairs.Text + Rest.Text;
  } else {
    // The split text, so that braced values reach the builder whole.
    Text.Text = Rest.Text;
  }
  if (!Keys.SaveFile.empty()) Text.Text += ";" + KeyPair(Conn, "SAVEFILE", Keys.SaveFile);
  return ApplyConnectionString(Conn, Text.Text);
}

// Writes a 32-bit or pointer-sized attribute value.
SQLRETURN WriteInteger(TODBCConnection& Conn, SQLPOINTER Value, int64_t Number, bool Wide) {
  if (!Value) return Fail(Conn, ssHY009);
  if (Wide) {
    SQLULEN V = static_cast<SQLULEN>(Number);
    std::memcpy(Value, &V, sizeof V);
  } else {
    SQLUINTEGER V = static_cast<SQLUINTEGER>(Number);
    std::memcpy(Value, &V, sizeof V);
  }
  return SQL_SUCCESS;
}

SQLRETURN WriteText(TODBCConnection& Conn, const std::string& Text, SQLPOINTER Value,
                    SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  size_t Total = 0;
  Conn.PostState(WriteOutString(Text, static_cast<SQLCHAR*>(Value), BufferLength, Total));
  StoreLength(StringLength, Total);
  return cReturnFromState;
}

SQLRETURN EndTranOn(TODBCObject& Handle, TODBCConnection& Conn, bool Commit) {
  try {
    std::lock_guard Lock(*Conn.GetCallLock());
    if (Conn.InTransaction()) {
      if (Commit)
        Conn.CommitCore();
      else
        Conn.RollbackCore();
    }
  } catch (const std::exception& E) {
    Handle.PostError(ss25S01, E.what());
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN ConnectExport(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                        SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                        SQLSMALLINT NameLength3) noexcept {
  return Guarded<TODBCConnection>(ConnectionHandle, [&](TODBCConnection& Conn) -> SQLRETURN {
    if (Conn.IsConnected()) return Fail(Conn, ss08002);
    if (ConnectWithDSN(Conn, ServerName, NameLength1, UserName, NameLength2, Authentication,
                       NameLength3) == SQL_ERROR ||
        IsError(Conn))
      return SQL_ERROR;
    OpenConnection(Conn);
    return cReturnFromState;
  });
}

SQLRETURN DriverConnectExport(SQLHDBC ConnectionHandle, SQLCHAR* InConnectionString,
                              SQLSMALLINT StringLength1, SQLCHAR* OutConnectionString,
                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLength2) noexcept {
  return Guarded<TODBCConnection>(ConnectionHandle, [&](TODBCConnection& Conn) -> SQLRETURN {
    if (Conn.IsConnected()) return Fail(Conn, ss08002);
    if (!DriverConnect(Conn, InConnectionString, StringLength1) || IsError(Conn)) return SQL_ERROR;
    // The completed string: the builder's text, values as given.
    TWipedText Completed;
    Completed.Text = Conn.GetConnectionString();
    size_t Total = 0;
    Conn.PostState(WriteOutString(Completed.Text, OutConnectionString, BufferLength, Total));
    StoreLength(StringLength2, Total);
    if (!IsError(Conn)) OpenConnection(Conn);
    return cReturnFromState;
  });
}

SQLRETURN DisconnectExport(SQLHDBC ConnectionHandle) noexcept {
  return Guarded<TODBCConnection>(ConnectionHandle, [](TODBCConnection& Conn) -> SQLRETURN {
    Conn.BeforeDisconnect();
    if (Conn.InTransaction()) return Fail(Conn, ss25000);
    Conn.Disconnect();
    return cReturnFromState;
  });
}

SQLRETURN EndTranExport(SQLSMALLINT HandleType, SQLHANDLE Handle,
                        SQLSMALLINT CompletionType) noexcept {
  // The completion type is checked before any work.
  const auto Check = [CompletionType](TODBCObject& Obj) {
    if (CompletionType == SQL_COMMIT || CompletionType == SQL_ROLLBACK) return true;
    Obj.PostState(ssHY012);
    return false;
  };
  const bool Commit = CompletionType == SQL_COMMIT;
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      // No call lock on the environment: each connection's is taken in turn.
      return Guarded<TODBCEnvironment>(
          Handle,
          [&](TODBCEnvironment& Env) -> SQLRETURN {
            if (!Check(Env)) return SQL_ERROR;
            for (size_t I = 0;; ++I) {
              TODBCRef<TODBCConnection> Conn = Env.GetConnection(I);
              if (!Conn) break;
              if (EndTranOn(Env, *Conn, Commit) != SQL_SUCCESS) return SQL_ERROR;
            }
            return SQL_SUCCESS;
          },
          ssHY000, false);
    case SQL_HANDLE_DBC:
      return Guarded<TODBCConnection>(Handle, [&](TODBCConnection& Conn) -> SQLRETURN {
        if (!Check(Conn)) return SQL_ERROR;
        return EndTranOn(Conn, Conn, Commit);
      });
    default:
      return SQL_ERROR;
  }
}

SQLRETURN NativeSqlExport(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText,
                          SQLINTEGER TextLength1, SQLCHAR* OutStatementText,
                          SQLINTEGER BufferLength, SQLINTEGER* TextLength2) noexcept {
  return Guarded<TODBCConnection>(ConnectionHandle, [&](TODBCConnection& Conn) -> SQLRETURN {
    std::string Text;
    if (ReadFailed(Conn, InStatementText, TextLength1, Text)) return SQL_ERROR;
    // The text as the engine receives it: escape clauses translated.
    try {
      Text = Conn.GetMacros().TranslateSQL(Text);
    } catch (const std::exception& E) {
      Conn.PostError(ss42000, E.what());
      return SQL_ERROR;
    }
    size_t Total = 0;
    Conn.PostState(WriteOutString(Text, OutStatementText, BufferLength, Total));
    StoreLength(TextLength2, Total);
    return cReturnFromState;
  });
}

SQLRETURN GetConnectAttrExport(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                               SQLINTEGER BufferLength, SQLINTEGER* StringLength) noexcept {
  return Guarded<TODBCConnection>(ConnectionHandle, [&](TODBCConnection& Conn) -> SQLRETURN {
    switch (Attribute) {
      case SQL_QUERY_TIMEOUT:
        return WriteInteger(Conn, Value, Conn.GetQueryTimeout(), true);
      // Unused on a connection, but answered so that no caller reads an unwritten value.
      case SQL_MAX_ROWS:
        return WriteInteger(Conn, Value, 0, true);
      case SQL_ATTR_ASYNC_ENABLE:
        return WriteInteger(Conn, Value, 0, true);
      case SQL_ATTR_ACCESS_MODE:
        return WriteInteger(Conn, Value, Conn.IsReadOnly() ? 1 : 0, false);
      case SQL_ATTR_AUTOCOMMIT:
        return WriteInteger(Conn, Value, Conn.GetAutoCommit() ? 1 : 0, false);
      case SQL_ATTR_LOGIN_TIMEOUT:
      case SQL_ATTR_CONNECTION_TIMEOUT:
        return WriteInteger(Conn, Value, Conn.GetCoreLoginTimeout(), false);
      case SQL_ATTR_TXN_ISOLATION:
        return WriteInteger(Conn, Value, Conn.GetTxnIsolation(), false);
      case SQL_ATTR_CURRENT_CATALOG:
        return WriteText(Conn, Conn.GetCurrentCatalog(), Value, BufferLength, StringLength);
      case SQL_ATTR_CONNECTION_DEAD:
        return WriteInteger(Conn, Value, Conn.IsConnected() ? 0 : 1, false);
      case SQL_ATTR_AUTO_IPD:
        return WriteInteger(Conn, Value, Conn.SupportsAutoIPD() ? 1 : 0, false);
      case SQL_ATTR_METADATA_ID:
        return WriteInteger(Conn, Value, Conn.GetMetadataID() ? 1 : 0, false);
      case 30002:
        return WriteText(Conn, {}, Value, BufferLength, StringLength);
      default:
        return Fail(Conn, ssHYC00);
    }
  });
}

SQLRETURN SetConnectAttrExport(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                               SQLINTEGER StringLength) noexcept {
  return Guarded<TODBCConnection>(ConnectionHandle, [&](TODBCConnection& Conn) -> SQLRETURN {
    const auto Number = static_cast<int32_t>(reinterpret_cast<intptr_t>(Value));
    switch (Attribute) {
      case SQL_QUERY_TIMEOUT:
        Conn.SetQueryTimeout(Number);
        break;
      case SQL_MAX_ROWS:
      case SQL_ATTR_QUIET_MODE:
      case 1204:
        break;
      case SQL_ATTR_ACCESS_MODE:
        Conn.SetAccessMode(Number);
        break;
      case SQL_ATTR_AUTOCOMMIT:
        Conn.SetAutoCommit(Number == SQL_AUTOCOMMIT_ON);
        break;
      case SQL_ATTR_LOGIN_TIMEOUT:
      case SQL_ATTR_CONNECTION_TIMEOUT:
        Conn.SetLoginTimeout(Number);
        break;
      case SQL_ATTR_TXN_ISOLATION:
        if (Conn.InTransaction()) return Fail(Conn, ssHY011);
        if (Number != SQL_TXN_READ_UNCOMMITTED && Number != SQL_TXN_READ_COMMITTED &&
            Number != SQL_TXN_REPEATABLE_READ && Number != SQL_TXN_SERIALIZABLE)
          return Fail(Conn, ssHY024);
        Conn.SetTxnIsolation(Number);
        break;
      case SQL_ATTR_CURRENT_CATALOG: {
        std::string Name;
        if (ReadFailed(Conn, static_cast<SQLCHAR*>(Value), StringLength, Name)) return SQL_ERROR;
        Conn.SetCurrentCatalogAttr(Name);
        break;
      }
      case SQL_ATTR_ANSI_APP:
        // SQL_ERROR for SQL_AA_TRUE tells the driver manager that the driver treats ANSI and
        // Unicode applications alike.
        if (Number == SQL_AA_TRUE) return SQL_ERROR;
        break;
      case SQL_ATTR_METADATA_ID:
        Conn.SetMetadataID(Number == SQL_TRUE);
        break;
      case 30002: {
        std::string Name;
        if (ReadFailed(Conn, static_cast<SQLCHAR*>(Value), StringLength, Name)) return SQL_ERROR;
        Conn.CheckClientName(Name);
        break;
      }
      default:
        return Fail(Conn, ssHYC00);
    }
    return cReturnFromState;
  });
}

}  // namespace tvx
