// The messages of the SQLite layer, one table of named texts.
#pragma once

#include "core/Rtl.h"

namespace tvx::LiteConsts {

// clang-format off
inline constexpr TResString SFunctionNotLinked{"liteconsts.sfunctionnotlinked", "SQLite function is not linked"};
inline constexpr TResString SEncryptionKeyMustBeEmpty{"liteconsts.sencryptionkeymustbeempty", "The EncryptionKey property must be empty when no encryption algorithm specified"};
inline constexpr TResString SDefaultAlgorithm{"liteconsts.sdefaultalgorithm", "Encryption algorithm not specified"};
inline constexpr TResString SEmptyKey{"liteconsts.semptykey", "Empty encryption key"};
inline constexpr TResString SOtherAlgorithm{"liteconsts.sotheralgorithm", "The database is encrypted with another algorithm"};
inline constexpr TResString SKeyInTransaction{"liteconsts.skeyintransaction", "The encryption key cannot change inside a transaction"};
inline constexpr TResString SStoredProcNotSupported{"liteconsts.sstoredprocnotsupported", "SQLite does not support stored procedures"};
inline constexpr TResString SIncorrectParameter{"liteconsts.sincorrectparameter", "Incorrect parameter."};
inline constexpr TResString SBackupConnectionsEqual{"liteconsts.sbackupconnectionsequal", "Source and destination connections are equal"};
inline constexpr TResString SBackupSourceNotConnected{"liteconsts.sbackupsourcenotconnected", "Source connection is not connected"};
inline constexpr TResString SBackupDestinationNotConnected{"liteconsts.sbackupdestinationnotconnected", "Destination connection is not connected"};
// Both sentences end with a blank; a carriage return stands between them.
inline constexpr TResString SEncryptionNotSupported{"liteconsts.sencryptionnotsupported", "SQLite DLL that you are using does not support SQLite database encryption. \rPlease download a new DLL or recompile the existing one with encryption support. "};
inline constexpr TResString SCannotLoadClientLibrary{"liteconsts.scannotloadclientlibrary", "Cannot load client library: %s"};
inline constexpr TResString SUnknownError{"liteconsts.sunknownerror", "Unknown error"};
inline constexpr TResString SExtendedError{"liteconsts.sextendederror", "SQLite extended error: %s"};
inline constexpr TResString SInvalidFloat{"liteconsts.sinvalidfloat", "'%s' is not a valid floating point value"};
inline constexpr TResString SCannotConvertType{"daconsts.scannotconverttype", "Cannot convert type"};
inline constexpr TResString SConnectionNotDefined{"daconsts.sconnectionnotdefined", "Connection is not defined"};
inline constexpr TResString SEmptySQLStatement{"daconsts.semptysqlstatement", "No SQL statement provided"};
inline constexpr TResString SConnectionInTransactionNotActive{"daconsts.sconnectionintransactionnotactive", "One of the connections in the transaction is not active"};
inline constexpr TResString SUnsupportedIsolationLevel{"daconsts.sunsupportedisolationlevel", "Unsupported transaction isolation level"};
inline constexpr TResString SParamsCannotBeNil{"liteconsts.sparamscannotbenil", "Params cannot be nil"};
inline constexpr TResString SOperationAborted{"liteconsts.soperationaborted", "Operation aborted"};
// clang-format on

}  // namespace tvx::LiteConsts
