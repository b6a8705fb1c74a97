// TSQLiteRecordSet: the result set of a TSQLiteCommand. It describes the result columns (names,
// base tables, declared types, key flags), resolves each column's SQLite type to a field type,
// and reads the statement's rows into record blocks through one plain reader per field.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "access/QVAccessFields.h"
#include "access/QVAccessRecordSet.h"
#include "access/QVAccessTables.h"
#include "core/QVTimeStamp.h"
#include "sqlite/LiteCommand.h"
#include "sqlite/LiteDataTypeMap.h"

namespace tvx {

class TBlob;

// clang-format off
inline constexpr int32_t prFieldsAsLiterals = 1003;
inline constexpr int32_t prDetectFieldTypes = 1023;

namespace LiteRecordSetConsts {
inline constexpr TResString SNotRows{"daconsts.snotrows", "SQL statement doesn't return rows"};
inline constexpr TResString SUnknownDataType{"liteconsts.sunknowndatatype", "The %s field has unknown data type %d"};
inline constexpr TResString SValueOutOfRange{"liteconsts.svalueoutofrange", "The value %s of the %s field is out of range"};
}  // namespace LiteRecordSetConsts
// clang-format on

class TSQLiteTableInfo : public TQVTableInfo {
 public:
  static Owned<TQVTableInfo> Create(TQVTablesInfo* Owner) {
    return Constructed<TQVTableInfo>(new TSQLiteTableInfo(Owner));
  }
  const char* ClassName() const noexcept override { return "TSQLiteTableInfo"; }
  void GetTableNameFull(std::string& Name) const override { Name = TableNameFull; }
  void SetTableNameFull(std::string_view Name) override { TableNameFull = Name; }

  std::string TableNameFull;
  int32_t KeyFieldCount = 0;

 protected:
  explicit TSQLiteTableInfo(TQVTablesInfo* Owner) : TQVTableInfo(Owner) {}
};

// How one field's value is read; decided once per description.
enum TLiteReadKind : uint8_t {
  rkSkip,
  rkString,
  rkExtString,
  rkWideString,
  rkExtWideString,
  rkInt8,
  rkUInt8,
  rkInt16,
  rkUInt16,
  rkInt32,
  rkUInt32,
  rkInt64,
  rkSingle,
  rkFloat,
  rkExtended,
  rkBCD,
  rkFMTBCD,
  rkDate,
  rkTime,
  rkDateTime,
  rkSQLTimeStamp,
  rkODBCDate,
  rkODBCTime,
  rkTimeStampOffset,
  rkBoolean,
  rkBytes,
  rkExtVarBytes,
  rkBlob,
  rkMemo,
  rkWideMemo,
  rkGuid,
  rkUnknown
};

// The common record kinds the row loop reads in place; the rest go through the reader's
// function.
enum TLiteInlineRead : uint8_t {
  irCall,
  irInt32,
  irInt64,
  irFloat,
  irString,
  irExtString,
  irBlob,
  irMemo
};

class TSQLiteRecordSet;
struct TLiteFieldReader;
// Reads one field of the statement's current row into a record (or the field's bound row);
// chosen per field when the readers are built.
using TLiteReadFn = void (*)(TSQLiteRecordSet& Rs, const TLiteFieldReader& R, uint8_t* Buffer,
                             int32_t Row, TSQLite3API& Api, sqlite3_stmt* Stmt);

// The plain reader record of one field: everything the row loop needs without a virtual call.
struct TLiteFieldReader {
  TLiteReadFn Read = nullptr;
  TQVFieldDesc* Field = nullptr;
  int32_t Column = -1;        // result column, -1: always NULL
  int32_t DataOffset = 0;     // value slot in the record
  int32_t LengthOffset = -1;  // 16-bit length word, -1: none
  int32_t NullOffset = 0;     // null byte
  uint16_t Length = 0;        // characters or bytes kept
  TLiteReadKind Kind = rkSkip;
  TLiteInlineRead Inline = irCall;
  bool Bound = false;    // the value goes to the bound buffer (this block)
  bool Offered = false;  // the field had a bound buffer when the reader was built
  bool Roomed = false;   // that buffer had a room (text and bytes go there whole or cut)
  bool Run = false;      // bound text or bytes written to the buffer's room
};

// The record store class of the SQLite record set: a stored date-time that has no millisecond
// form is handed out as its raw value instead of failing.
struct TSQLiteDataClass final : TDataClass {
  const char* ClassName() const noexcept override { return "TSQLiteRecordSet"; }
  void GetDateFromBuf(const void* Buf, void* Date, bool HasParent,
                      TDateFormat Format) const override;
  static const TSQLiteDataClass& Instance();
};

class TSQLiteRecordSet : public TQVRecordSet {
 public:
  explicit TSQLiteRecordSet(TCreateKey Key);
  static Owned<TQVRecordSet> Create();
  ~TSQLiteRecordSet() override;
  const char* ClassName() const noexcept override { return "TSQLiteRecordSet"; }
  const TDataClass& DataClass() const noexcept override { return TSQLiteDataClass::Instance(); }

  void Destroy() override;
  void InternalPrepare() override;
  void InternalClose() override;
  void InternalInitFieldDescs() override;
  void ExplicitInitFields() override;
  void GetDataAsVariant(const void* DataBuf, uint16_t DataLen, uint16_t DataType,
                        uint16_t SubDataType, bool HasParent, bool IsFixed, Variant& Value,
                        bool UseRollback) override;
  void PutDataAsVariant(uint8_t* DataBuf, uint8_t* LenAddr, uint16_t DataType, uint16_t Len,
                        uint16_t Scale, bool HasParent, const Variant& Value,
                        bool NoRound) override;
  void SetToEnd() override;
  void CreateCommand() override;
  void SetCommand(Owned<TQVCommand> Value) override;
  virtual bool ProvidesColumnOrigins() const;
  virtual bool IdentityIsDataField() const { return true; }
  void InternalFetchBlock(PBlockHeader Block, bool FetchBack, int32_t& ARowsFetched) override;
  bool RecycleFetchedBlock(PBlockHeader Block) override;
  bool RefillFetchedBlock(PBlockHeader Block, int32_t& ARowsFetched) override;
  bool FreeStatementWhenFetched() override { return !Prepared; }
  void ExecuteCommand(int32_t Iters, int32_t Offset) override;
  // Also when the engine compiled the described statement again since its description.
  bool NeedInitFields() override;
  virtual void DetectIdentityField();
  // The fields of the command's current result, with their tables.
  void DescribeResult();
  // Gives the select-list columns of the examined tables (the updating one, or every one with
  // prAllTablesFieldsInfo) their table and, with prDefaultValues, their default values; a "*"
  // entry is followed by one entry per column of its table.
  void FillExtFieldsInfo(TQVTablesInfo& Tables, TQVColumnsInfo& Columns) override;
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;

  virtual void CreateFieldDescs(int32_t Count);
  [[noreturn]] virtual void RaiseUnknownDataType(const TFieldDesc& Field);
  virtual uint16_t GetDBTypeByName(std::string_view TypeName) const;
  virtual uint16_t GetDBTypeByStorageClass(int32_t StorageClass) const;
  virtual uint16_t GetUnknownDBType() const { return liteUnknown; }
  virtual bool IsFixedCharDBType(uint16_t Code) const { return Code == liteChar; }
  virtual uint16_t DBTypeToDataType(uint16_t DBType, uint16_t& SubDataType) const;
  virtual void NormalizeDataType(uint16_t& DataType, uint16_t& SubDataType) const;
  // The one rule from an SQLite type code with declared length and scale to a field type.
  void ResolveFieldType(std::string_view FieldName, uint16_t DBType, int32_t DBLength,
                        int32_t DBScale, uint16_t& DataType, uint16_t& SubDataType, int32_t& Length,
                        int32_t& Scale, bool& Fixed) const;
  // The fetch converter a mapping rule asks for (in the base's rule order), or nil.
  const TFetchConverter* FindFetchConverter(std::string_view FieldName, uint16_t DBType,
                                            int32_t DBLength, int32_t DBScale) const;

  // Uni-directional: the blobs of the re-used block's records are kept for its next rows.
  void CreateComplexField(uint8_t* RecBuf, TFieldDesc* Field) override;
  void FreeComplexField(uint8_t* RecBuf, TFieldDesc* Field) override;

  void ReadRowValues(uint8_t* Buffer, int32_t Row);
  void ReadRowAsLiterals(uint8_t* Buffer);

  TSQLiteCommand* GetLiteCommand() const noexcept { return FCommand; }
  TQVTablesInfo& GetTablesInfo() const { return *TablesInfo; }
  TQVFieldDesc* GetIdentityField() const noexcept { return IdentityField; }
  const std::vector<TLiteFieldReader>& GetReaders() const noexcept { return FReaders; }

  // What a value that does not fit its field became, when such values are noted: out of the
  // range of the field's type (stored as NULL), or longer than the field (stored cut; Whole
  // holds all of it, Bytes telling binary from UTF-8 text).
  // A bound buffer's room too small for a value is noted too (Cut): the buffer holds what fits.
  struct TValueNote {
    bool OutOfRange = false;
    bool Bytes = false;
    bool Cut = false;
    std::string Whole;
  };
  // Off (the default): an out-of-range value raises and ends the fetch, a long value is cut.
  // On: both are noted per value, so nothing is lost and the other rows and columns arrive.
  void SetNoteValueLimits(bool Value) noexcept { FNoteValueLimits = Value; }
  bool HasValueNotes() const noexcept { return !FValueNotes.empty(); }
  // Whether the row fetch found NULL for a field it wrote to a bound buffer: the record keeps
  // only the field's null byte.
  bool BoundValueIsNull(const uint8_t* RecData, const TFieldDesc* Field) const noexcept {
    return RecData[Layout.DataSize + Field->FieldNo - 1] == 1;
  }
  const TValueNote* FindValueNote(const uint8_t* RecData, const TFieldDesc* Field) const;

  bool FieldsAsLiterals = false;
  bool UnknownAsString = false;
  bool NeedTypeDetection = false;
  bool InExplicitInitFields = false;
  std::vector<int32_t> DetectedTypes;
  bool DetectFieldTypes = false;
  TQVTableInfo* UpdatingTableInfo = nullptr;
  TQVFieldDesc* IdentityField = nullptr;

 private:
  friend struct TLiteReaders;
  TSQLiteConnection& LiteConnection() const;
  TSQLite3API& API() const;
  // True when the prepared statement changes nothing (the optional sqlite3_stmt_readonly;
  // false when the engine lacks it).
  bool StatementIsReadOnly() const;
  // How often the engine compiled the statement again (0 when the engine cannot tell).
  int32_t StatementPrepareCount(sqlite3_stmt* Stmt) const;
  void DescribeColumn(TQVFieldDesc& Field, int32_t Index);
  void SetFieldType(TQVFieldDesc& Field) const;
  void DetectTypesFromData();
  void BuildReaders();
  // ReadRowValues with the engine entries and the statement at hand.
  void ReadRow(uint8_t* Buffer, int32_t Row, TSQLite3API& Api, sqlite3_stmt* Stmt);
  bool ReadersHold(bool Direct) const noexcept;
  // The block loop: rows read into the block's records and stepped past; the rows read.
  int32_t ReadBlockRows(PBlockHeader Block);
  void ReadValue(const TLiteFieldReader& R, uint8_t* Buffer, int32_t Row, TSQLite3API& api,
                 sqlite3_stmt* Stmt, int32_t StorageClass);
  uint8_t* ValueSlot(const TLiteFieldReader& R, uint8_t* Buffer, int32_t Row);
  void PutBoundLength(const TLiteFieldReader& R, int32_t Row, int64_t Length);
  void ReleaseBlobPool() noexcept;
  void SetNullValue(const TLiteFieldReader& R, uint8_t* Buffer);
  [[noreturn]] void RaiseOutOfRange(const TLiteFieldReader& R, std::string_view Value) const;
  // A value its field cannot hold: raised, or NULL and noted.
  void OutOfRange(const TLiteFieldReader& R, uint8_t* Buffer, std::string_view Value);
  // A value cut to its field: noted whole when values are noted.
  void NoteCut(const TLiteFieldReader& R, const uint8_t* Buffer, const void* P, size_t N,
               bool Bytes) {
    if (FNoteValueLimits) NoteWhole(R, Buffer, P, N, Bytes);
  }
  void NoteWhole(const TLiteFieldReader& R, const uint8_t* Buffer, const void* P, size_t N,
                 bool Bytes);
  void ReadDate(const TLiteFieldReader& R, void* Dest, TSQLite3API& api, sqlite3_stmt* Stmt);

  TSQLiteCommand* FCommand = nullptr;
  std::vector<TLiteFieldReader> FReaders;
  // The statement the fields describe, and its compile count then.
  sqlite3_stmt* FDescribedStmt = nullptr;
  int32_t FDescribedPrepares = 0;
  std::vector<int32_t> FBlobReaders;
  int32_t FReadersDataSize = -1;  // the record layout the readers were built for
  // The fields whose slots may hold an object (heap string, blob, variant), as a re-used
  // block meets them: a blob its reader refills may stay, the rest are released.
  struct TObjectSlot {
    TFieldDesc* Field;
    int32_t DataOffset;
    bool Refilled;  // a blob reader's, not mapped
    bool Wide;      // UTF-16 content
    bool Mapped;    // its release reads the mapped view, held or not
  };
  std::vector<TObjectSlot> FObjectSlots;
  bool FReadersHeld = false;    // the block just recycled found the readers standing
  bool FReadersDirect = false;  // the readers were built for direct buffers in force
  bool FRefilling = false;      // the block about to be recycled keeps the last block's readers
  // UTF-16 scratch for heap-held wide strings (at most 65535 units are ever kept).
  std::vector<char16_t> FWideBuffer;
  std::exception_ptr FPendingError;
  bool FStepFailed = false;  // FPendingError came from a step, not from reading a row
  // Kept blobs by kind: 8-bit content, UTF-16 content.
  std::vector<TBlob*> FBlobPool[2];
  bool FUseUTF8 = true;
  bool FNoteValueLimits = false;
  // Notes by (record, field number); a block's notes go when it is filled again.
  std::map<std::pair<const uint8_t*, int32_t>, TValueNote> FValueNotes;
};

// Decodes UTF-8 into at most Capacity UTF-16 units, never splitting a character; malformed
// bytes become U+FFFD. Answers the units written.
size_t LiteUtf8ToUtf16(const char* Src, size_t Bytes, char16_t* Dest, size_t Capacity) noexcept;
// The UTF-16 units the whole text needs.
size_t LiteUtf16Length(const char* Src, size_t Bytes) noexcept;
// The longest prefix of at most Limit bytes that ends on a character boundary.
size_t LiteUtf8Cut(const char* Src, size_t Bytes, size_t Limit) noexcept;
// The fixed "yyyy-mm-dd[( |T)hh:nn:ss[.f]]" and "hh:nn:ss[.f]" forms; false for anything else.
bool LiteParseFixedDateTime(std::string_view Text, char DateSeparator, char TimeSeparator,
                            TDateTime& Value, uint32_t& Nanoseconds) noexcept;
// The SQL literal of a double: shortest round-trip digits with '.', "1e999" for infinities.
std::string LiteDoubleLiteral(double Value);

}  // namespace tvx
