// The SQLSTATE table: one row per TSQLState, in the order of the enumeration.
#include "odbc/ODBC_Errors.h"

#include <iterator>

namespace tvx {

namespace {

// clang-format off
constexpr TSQLStateInfo SQLStateInfos[] = {
    {"", "", ""},  // ssSuccess
    {"", "01000", "General warning"},  // ss01000
    {"01S04", "01001", "Cursor operation conflict"},  // ss01001
    {"", "01002", "Disconnect error"},  // ss01002
    {"", "01003", "NULL value eliminated in set function"},  // ss01003
    {"", "01004", "String data, right-truncated"},  // ss01004
    {"", "01006", "Privilege not revoked"},  // ss01006
    {"", "01007", "Privilege not granted"},  // ss01007
    {"", "01S00", "Invalid connection string attribute"},  // ss01S00
    {"", "01S01", "Error in row"},  // ss01S01
    {"", "01S02", "Option value changed"},  // ss01S02
    {"", "01S06", "Attempt to fetch before the result set returned the first rowset"},  // ss01S06
    {"", "01S07", "Fractional truncation"},  // ss01S07
    {"", "01S08", "Error saving File DSN"},  // ss01S08
    {"", "01S09", "Invalid keyword"},  // ss01S09
    {"", "02000", ""},  // ss02000
    {"", "07001", "Wrong number of parameters"},  // ss07001
    {"", "07002", "COUNT field incorrect"},  // ss07002
    {"24000", "07005", "Prepared statement not a cursor-specification"},  // ss07005
    {"", "07006", "Restricted data type attribute violation"},  // ss07006
    {"S1002", "07009", "Invalid descriptor index"},  // ss07009
    {"", "07S01", "Invalid use of default parameter"},  // ss07S01
    {"", "08001", "Client unable to establish connection"},  // ss08001
    {"", "08002", "Connection name in use"},  // ss08002
    {"", "08003", "Connection not open"},  // ss08003
    {"", "08004", "Server rejected the connection"},  // ss08004
    {"", "08007", "Connection failure during transaction"},  // ss08007
    {"", "08S01", "Communication link failure"},  // ss08S01
    {"", "21S01", "Insert value list does not match column list"},  // ss21S01
    {"", "21S02", "Degree of derived table does not match column list"},  // ss21S02
    {"", "22001", "String data, right-truncated"},  // ss22001
    {"", "22002", "Indicator variable required but not supplied"},  // ss22002
    {"", "22003", "Numeric value out of range"},  // ss22003
    {"22008", "22007", "Invalid datetime format"},  // ss22007
    {"", "22008", "Datetime field overflow"},  // ss22008
    {"", "22012", "Division by zero"},  // ss22012
    {"", "22015", "Interval field overflow"},  // ss22015
    {"22005", "22018", "Invalid character value for cast specification"},  // ss22018
    {"", "22019", "Invalid escape character"},  // ss22019
    {"", "22025", "Invalid escape sequence"},  // ss22025
    {"", "22026", "String data, length mismatch"},  // ss22026
    {"", "23000", "Integrity constraint violation"},  // ss23000
    {"", "24000", "Invalid cursor state"},  // ss24000
    {"", "25000", "Invalid transaction state"},  // ss25000
    {"", "25S01", "Transaction state"},  // ss25S01
    {"", "25S02", "Transaction is still active"},  // ss25S02
    {"", "25S03", "Transaction is rolled back"},  // ss25S03
    {"", "28000", "Invalid authorization specification"},  // ss28000
    {"", "34000", "Invalid cursor name"},  // ss34000
    {"", "3C000", "Duplicate cursor name"},  // ss3C000
    {"", "3D000", "Invalid catalog name"},  // ss3D000
    {"", "3F000", "Invalid schema name"},  // ss3F000
    {"", "40001", "Serialization failure"},  // ss40001
    {"", "40002", "Integrity constraint violation"},  // ss40002
    {"", "40003", "Statement completion unknown"},  // ss40003
    {"37000", "42000", "Syntax error or access violation"},  // ss42000
    {"S0001", "42S01", "Base table or view already exists"},  // ss42S01
    {"S0002", "42S02", "Base table or view not found"},  // ss42S02
    {"S0011", "42S11", "Index already exists"},  // ss42S11
    {"S0012", "42S12", "Index not found"},  // ss42S12
    {"S0021", "42S21", "Column already exists"},  // ss42S21
    {"S0022", "42S22", "Column not found"},  // ss42S22
    {"S0023", "42S23", ""},  // ss42S23
    {"", "44000", "WITH CHECK OPTION violation"},  // ss44000
    {"S1000", "HY000", "General error"},  // ssHY000
    {"S1001", "HY001", "Memory allocation error"},  // ssHY001
    {"S1003", "HY003", "Invalid application buffer type"},  // ssHY003
    {"S1004", "HY004", "Invalid SQL data type"},  // ssHY004
    {"S1010", "HY007", "Associated statement is not prepared"},  // ssHY007
    {"S1008", "HY008", "Operation canceled"},  // ssHY008
    {"S1009", "HY009", "Invalid use of null pointer"},  // ssHY009
    {"S1010", "HY010", "Function sequence error"},  // ssHY010
    {"S1011", "HY011", "Attribute cannot be set now"},  // ssHY011
    {"S1012", "HY012", "Invalid transaction operation code"},  // ssHY012
    {"", "HY013", "Memory management error"},  // ssHY013
    {"", "HY014", "Limit on the number of handles exceeded"},  // ssHY014
    {"", "HY015", "No cursor name available"},  // ssHY015
    {"", "HY016", "Cannot modify an implementation row descriptor"},  // ssHY016
    {"", "HY017", "Invalid use of an automatically allocated descriptor handle"},  // ssHY017
    {"70100", "HY018", "Server declined cancel request"},  // ssHY018
    {"22003", "HY019", "Non-character and non-binary data sent in pieces"},  // ssHY019
    {"", "HY020", "Attempt to concatenate a null value"},  // ssHY020
    {"", "HY021", "Inconsistent descriptor information"},  // ssHY021
    {"S1009", "HY024", "Invalid attribute value"},  // ssHY024
    {"S1090", "HY090", "Invalid string or buffer length"},  // ssHY090
    {"S1091", "HY091", "Invalid descriptor field identifier"},  // ssHY091
    {"S1092", "HY092", "Invalid attribute/option identifier"},  // ssHY092
    {"", "HY095", "Function type out of range"},  // ssHY095
    {"S1096", "HY096", "Invalid information type"},  // ssHY096
    {"S1097", "HY097", "Column type out of range"},  // ssHY097
    {"S1098", "HY098", "Scope type out of range"},  // ssHY098
    {"S1099", "HY099", "Nullable type out of range"},  // ssHY099
    {"S1100", "HY100", "Uniqueness option type out of range"},  // ssHY100
    {"S1101", "HY101", "Accuracy option type out of range"},  // ssHY101
    {"S1103", "HY103", "Invalid retrieval code"},  // ssHY103
    {"S1104", "HY104", "Invalid precision or scale value"},  // ssHY104
    {"S1105", "HY105", "Invalid parameter type"},  // ssHY105
    {"S1106", "HY106", "Fetch type out of range"},  // ssHY106
    {"S1107", "HY107", "Row value out of range"},  // ssHY107
    {"S1108", "HY108", ""},  // ssHY108
    {"S1109", "HY109", "Invalid cursor position"},  // ssHY109
    {"S1110", "HY110", "Invalid driver completion"},  // ssHY110
    {"S1111", "HY111", "Invalid bookmark value"},  // ssHY111
    {"S1C00", "HYC00", "Optional feature not implemented"},  // ssHYC00
    {"S1T00", "HYT00", "Timeout expired"},  // ssHYT00
    {"", "HYT01", "Connection timeout expired"},  // ssHYT01
    {"", "IM001", "Driver does not support this function"},  // ssIM001
    {"", "IM002", "Data source name not found and no default driver specified"},  // ssIM002
    {"", "IM003", "Specified driver could not be loaded"},  // ssIM003
    {"", "IM004", "Driver's SQLAllocHandle on SQL_HANDLE_ENV failed"},  // ssIM004
    {"", "IM005", "Driver's SQLAllocHandle on SQL_HANDLE_DBC failed"},  // ssIM005
    {"", "IM006", "Driver's SQLSetConnectAttr failed"},  // ssIM006
    {"", "IM007", "No data source or driver specified; dialog prohibited"},  // ssIM007
    {"", "IM008", "Dialog failed"},  // ssIM008
    {"", "IM009", "Unable to load translation DLL"},  // ssIM009
    {"", "IM010", "Data source name too long"},  // ssIM010
    {"", "IM011", "Driver name too long"},  // ssIM011
    {"", "IM012", "DRIVER keyword syntax error"},  // ssIM012
    {"", "IM013", "Trace file error"},  // ssIM013
    {"", "IM014", "Invalid name of File DSN"},  // ssIM014
    {"", "IM015", "Corrupt file data source"},  // ssIM015
};
// clang-format on

static_assert(std::size(SQLStateInfos) == cSQLStateCount);

}  // namespace

// The enumerator is used directly as the row index, without a range check, so State must be a real
// TSQLState below cSQLStateCount. The static_assert above compares only the number of rows, not
// their order: two swapped rows would still compile and give each state the other's code and
// message. A new state therefore needs its row at the same position as its enumerator. The
// reference points into a constant table that lives as long as the program, so callers may keep
// it.
const TSQLStateInfo& GetSQLStateInfo(TSQLState State) { return SQLStateInfos[State]; }

// The five-character code depends on the ODBC version passed in. ssHY010 gives HY010 for version 3
// and S1010 for version 2, while ss01004 gives 01004 for both because its row has no separate
// older code. The older codes are not unique: S1010 also stands for ssHY007, S1009 for both
// ssHY009 and ssHY024, and 24000 for both ss07005 and ss24000. Code that has to tell conditions
// apart should thus compare TSQLState values and not the returned text.
std::string_view GetSQLStateText(TSQLState State, int32_t ODBCVersion) {
  // The row is only referred to, not copied, and the index has the same precondition as in
  // GetSQLStateInfo: a value outside the enumeration would read beyond the table.
  const TSQLStateInfo& Info = SQLStateInfos[State];
  // Every version above 2 takes the current code, which covers 3 as well as SQL_OV_ODBC3_80, whose
  // value is 380. Versions of 2 and below, zero included, want the older code, but only where the
  // row supplies one. Looking at the first character is enough for that, since an empty literal
  // consists of its terminator alone. A row without an older code must therefore hold an empty
  // string there, and the fallback makes sure that a state other than ssSuccess never yields an
  // empty code.
  if (ODBCVersion > 2 || Info.ODBC2State[0] == 0) return Info.ODBC3State;
  // Reached only for version 2 or lower with an older code present, for instance S0002 for ss42S02
  // or 37000 for ss42000. Like the result above, the view refers to text in the constant table, so
  // it needs no copy and stays valid after the call.
  return Info.ODBC2State;
}

}  // namespace tvx
