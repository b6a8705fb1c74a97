// Shared vocabulary of the data-access model: property ids, enumerations, the unit's messages,
// the root object TQVObject with its owner Owned<T>, and the property-value conversions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Rtl.h"
#include "core/Variant.h"

namespace tvx {

// ---------------------------------------------------------------------------------------------
// Property ids of SetProp / GetProp. Ids 6, 8, 13, 18, 36, 43-46, 48, 49, 70, 80, 85, 96 and 97
// are accepted by no class.

// clang-format off
inline constexpr int32_t prUsername = 1;
inline constexpr int32_t prPassword = 2;
inline constexpr int32_t prServer = 3;
inline constexpr int32_t prConnectionTimeout = 4;
inline constexpr int32_t prAutoCommit = 5;
inline constexpr int32_t prAutoCreateParams = 7;
inline constexpr int32_t prRowsAffected = 9;
inline constexpr int32_t prUniDirectional = 10;
inline constexpr int32_t prFetchRows = 11;
inline constexpr int32_t prFetchAll = 12;
inline constexpr int32_t prLongStrings = 14;
inline constexpr int32_t prFlatBuffers = 15;
inline constexpr int32_t prConvertEOL = 16;
inline constexpr int32_t prIndexFieldNames = 17;
inline constexpr int32_t prConnectionFlag19 = 19;
inline constexpr int32_t prKeepSQLUnparsed = 20;
inline constexpr int32_t prQuoteNames = 21;
inline constexpr int32_t prIsolationLevel = 22;
inline constexpr int32_t prTransactionReadOnly = 23;
inline constexpr int32_t prDatabase = 24;
inline constexpr int32_t prConnectionValue25 = 25;
inline constexpr int32_t prConnectionValue26 = 26;
inline constexpr int32_t prEnableBCD = 27;
inline constexpr int32_t prEnableFMTBCD = 28;
inline constexpr int32_t prCommandFlag29 = 29;
inline constexpr int32_t prRecordSetFlag30 = 30;
inline constexpr int32_t prCommandFlag31 = 31;
inline constexpr int32_t prCommandFlag32 = 32;
inline constexpr int32_t prFetchAllLocked = 33;
inline constexpr int32_t prDefaultSortType = 34;
inline constexpr int32_t prLastInsertId = 35;
inline constexpr int32_t prExtFieldsInfo = 37;
inline constexpr int32_t prDefaultValues = 38;
inline constexpr int32_t prAllTablesFieldsInfo = 39;
inline constexpr int32_t prCommandFlag40 = 40;
inline constexpr int32_t prRecordSetOption41 = 41;
inline constexpr int32_t prEncryptedFields = 42;
inline constexpr int32_t prConnectionFlag47 = 47;
// Option-record ids: one property of one record each (table in access/QVAccessOptions.h).
inline constexpr int32_t prHttpEnabled = 50;
inline constexpr int32_t prHttpUrl = 51;
inline constexpr int32_t prHttpUsername = 52;
inline constexpr int32_t prHttpPassword = 53;
inline constexpr int32_t prHttpTrustServerCertificate = 54;
inline constexpr int32_t prProxyHostname = 55;
inline constexpr int32_t prProxyPort = 56;
inline constexpr int32_t prProxyUsername = 57;
inline constexpr int32_t prProxyPassword = 58;
inline constexpr int32_t prProxySocksVersion = 59;
inline constexpr int32_t prProxyResolveDNS = 60;
inline constexpr int32_t prSSLEnabled = 61;
inline constexpr int32_t prSSLCA = 62;
inline constexpr int32_t prSSLCert = 63;
inline constexpr int32_t prSSLKey = 64;
inline constexpr int32_t prSSLCipher = 65;
inline constexpr int32_t prSSLIgnoreServerCertificateValidity = 66;
inline constexpr int32_t prSSLIgnoreServerCertificateConstraints = 67;
inline constexpr int32_t prSSLTrustServerCertificate = 68;
inline constexpr int32_t prSSLIgnoreServerCertificateInsecurity = 69;
inline constexpr int32_t prSSHEnabled = 71;
inline constexpr int32_t prSSHHostname = 72;
inline constexpr int32_t prSSHPort = 73;
inline constexpr int32_t prSSHUsername = 74;
inline constexpr int32_t prSSHPassword = 75;
inline constexpr int32_t prSSHClientKey = 76;
inline constexpr int32_t prSSHServerKey = 77;
inline constexpr int32_t prSSHPath = 78;
inline constexpr int32_t prSSHClientKeyPassword = 79;
inline constexpr int32_t prRecordSetFlag81 = 81;
inline constexpr int32_t prFieldsReadOnlyByTable = 82;
inline constexpr int32_t prKeyFields = 83;
inline constexpr int32_t prUpdatingTable = 84;
inline constexpr int32_t prSmartFetchKeyFields = 86;
inline constexpr int32_t prSmartFetchReleaseRows = 87;
inline constexpr int32_t prBatchExecuted = 88;
inline constexpr int32_t prCommandTimeout = 89;
inline constexpr int32_t prUseUnicode = 90;
inline constexpr int32_t prExtraNullBits = 91;
inline constexpr int32_t prCommandFlag92 = 92;
inline constexpr int32_t prBatchIters = 93;
inline constexpr int32_t prBatchOffset = 94;
inline constexpr int32_t prLoaderNullParams = 95;
inline constexpr int32_t prConnectionByte98 = 98;
// clang-format on

// ---------------------------------------------------------------------------------------------
// Enumerations. Where an order is used in ordinal tests (TCursorState) it is fixed here.

// The default (read committed) is 0; ilIsolated is 3.
enum TQVIsolationLevel : uint8_t {
  ilReadCommitted,
  ilReadUnCommitted,
  ilRepeatableRead,
  ilIsolated,
  ilSnapshot,
  ilCustom
};
inline constexpr int32_t cIsolationLevelCount = ilCustom + 1;

// Ordered by progress: "below csFetching", "beyond csPrepared" and "below csFetched" are the
// tests the record set and command make.
enum TCursorState : uint8_t {
  csInactive,
  csPrepared,
  csExecuteFetchAll,
  csExecuted,
  csFetching,
  csFetchingAll,
  csFetched
};

enum TParsedSQLType : uint8_t {
  qtUnparsed,
  qtUnknown,
  qtSelect,
  qtCursor,
  qtInsert,
  qtUpdate,
  qtDelete,
  qtInsertReturning,
  qtUpdateReturning,
  qtSelectInto,
  qtSelectProc,
  qtCreate,
  qtDrop
};

// Letter case of unquoted identifiers.
enum TIdentCase : uint8_t { icUpper, icLower, icMixed, icMixedCaseSensitive };

enum TConnLostCause : uint8_t {
  clUnknown,
  clExecute,
  clOpen,
  clRefresh,
  clApply,
  clServiceQuery,
  clTransStart,
  clConnectionApply,
  clConnect
};

enum TCommandType : uint8_t { ctUnknown, ctStatement, ctCursor };

enum TSmartFetchState : uint8_t { sfNone, sfMetaInfo, sfKeyOnly, sfDataByKey };

enum TQVSocksVersion : uint8_t { svNoSocks, svSocks4, svSocks5 };
inline constexpr int32_t cSocksVersionCount = svSocks5 + 1;

// ---------------------------------------------------------------------------------------------
// Messages of the unit.

namespace DAConsts {
// clang-format off
inline constexpr TResString SInvalidBatchOperation{"daconsts.sinvalidbatchoperation", "The SQL statement is not allowable for a bulk operation"};
inline constexpr TResString SInvalidBatchParameters{"daconsts.sinvalidbatchparameters", "Invalid batch parameters count"};
inline constexpr TResString SNotInTransaction{"daconsts.snotintransaction", "Can't perform operation on inactive transaction"};
inline constexpr TResString SInTransaction{"daconsts.sintransaction", "Can't perform operation on active transaction"};
inline constexpr TResString SOperationNotSupported{"daconsts.soperationnotsupported", "Operation is not supported by the database"};
inline constexpr TResString SNoConnectionsInTransaction{"daconsts.snoconnectionsintransaction", "There are no connections in the transaction"};
inline constexpr TResString SInvalidIndex{"daconsts.sinvalidindex", "Array index out of range"};
inline constexpr TResString SEncryptionNotSupported{"daconsts.sencryptionnotsupported", "Data type can't be encrypted: %s"};
inline constexpr TResString SIndexFieldNamesWithUniDirectional{"daconsts.sindexfieldnameswithunidirectional", "IndexFieldNames must be empty when UniDirectional is True"};
inline constexpr TResString SBadUpdatingTable{"daconsts.sbadupdatingtable", "Wrong UpdatingTable value - table %s is unknown"};
inline constexpr TResString SOnlySelectAllowed{"daconsts.sonlyselectallowed", "Only SELECT statement is allowed"};
inline constexpr TResString SFieldsNotCorresponding{"daconsts.sfieldsnotcorresponding", "Fields of received result set do not correspond to fields of source dataset"};
inline constexpr TResString SOpeningWasCanceled{"daconsts.sopeningwascanceled", "Query opening was canceled during data fetching"};
inline constexpr TResString SUnsupportedMetaDataKind{"daconsts.sunsupportedmetadatakind", "Unsupported metadata kind"};
inline constexpr TResString STableNameNotDefined{"daconsts.stablenamenotdefined", "TableName must be defined"};
inline constexpr TResString SNoKeyFields{"daconsts.snokeyfields", "Key fields not found"};
inline constexpr TResString SBadTableInfoName{"daconsts.sbadtableinfoname", "TableInfo name must be provided"};
inline constexpr TResString SBadStatementType{"daconsts.sbadstatementtype", "Bad statement type"};
inline constexpr TResString SEmptySQLStatement{"daconsts.semptysqlstatement", "No SQL statement provided"};
inline constexpr TResString SNoDataToFetch{"daconsts.snodatatofetch", "There is no data to fetch"};
inline constexpr TResString SRecordNotFound{"daconsts.srecordnotfound", "Record is not found"};
inline constexpr TResString SUnknownSmartFetchMode{"daconsts.sunknownsmartfetchmode", "Unknown smart fetch mode"};
// clang-format on
}  // namespace DAConsts

namespace QVAccessConsts {
// clang-format off
// The option records' refusal to copy between kinds (with its period, unlike SAssignError).
inline constexpr TResString SAssignError{"qvaccess.sassignerror", "Cannot assign a %s to a %s."};
inline constexpr TResString SProxyOptionsMissing{"qvaccess.sproxyoptionsmissing", "ProxyOptions"};
inline constexpr TResString SInvalidOrdinal{"qvaccess.sinvalidordinal", "%d is not a valid %s value"};
// clang-format on
}  // namespace QVAccessConsts

// The source unit that this unit's assertions name.
inline constexpr std::string_view QVAccessUnit = "QVAccess";

// Raises EAssertionFailed "Text (QVAccess, line N)" with the caller's line.
// (__builtin_LINE: std::source_location is missing from clang 14 over this libstdc++.)
[[noreturn]] void QVAccessAssert(std::string_view Text, int32_t Line = __builtin_LINE());

// ---------------------------------------------------------------------------------------------
// Property-value conversions. A value that does not convert raises EConvertError with the
// variant's message, so that SetProp fails one way whatever the variant's type.

std::string PropAsString(const Variant& Value);
bool PropAsBoolean(const Variant& Value);
int32_t PropAsInteger(const Variant& Value);
// A plain byte setting: the integer cut to its low 8 bits.
uint8_t PropAsByte(const Variant& Value);
// An enumeration ordinal: the integer must lie in 0 .. Count-1, else EConvertError
// "N is not a valid TypeName value".
uint8_t PropAsOrdinal(const Variant& Value, int32_t Count, std::string_view TypeName);

// ---------------------------------------------------------------------------------------------
// Object model: every object of the unit derives from TQVObject, is built by its class's
// static Create (or its metaclass's Create) and is held by Owned<T>. Create runs
// AfterConstruction once the object is complete, and the owner runs BeforeDestruction while the
// object is still complete, so both hooks dispatch to the most derived class.

class TQVObject;

struct TQVObjectDeleter {
  // BeforeDestruction, then delete. The hook's exceptions are dropped: a destruction cannot
  // fail.
  void operator()(TQVObject* Object) const noexcept;
};

template <typename T>
using Owned = std::unique_ptr<T, TQVObjectDeleter>;

class TQVObject {
 public:
  virtual ~TQVObject() = default;
  TQVObject(const TQVObject&) = delete;
  TQVObject& operator=(const TQVObject&) = delete;

  virtual const char* ClassName() const noexcept { return "TQVObject"; }

  // Settings by property id. A class handles its own ids and passes the others to its parent;
  // the root handles none: the id is a programming error (QVAccessAssert with the id). GetProp
  // empties Value first.
  virtual bool SetProp(int32_t Prop, const Variant& Value);
  virtual bool GetProp(int32_t Prop, Variant& Value);

 protected:
  TQVObject() = default;

  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}

  // Completes an object that T::Create has just built: runs AfterConstruction and hands it to
  // its owner. An object whose AfterConstruction fails is deleted without BeforeDestruction.
  template <typename T>
  static Owned<T> Constructed(T* Object) {
    std::unique_ptr<T> guard(Object);
    static_cast<TQVObject*>(guard.get())->AfterConstruction();
    return Owned<T>(guard.release());
  }

 private:
  friend struct TQVObjectDeleter;
};

}  // namespace tvx
