// The abstract SQL generator a record set works with (TSQLGenerator), the field arrays of its
// key and data fields, and the smart-fetch state that the generator fills for the record set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/QVAccessFields.h"
#include "access/QVAccessTypes.h"
#include "memdata/MemDataBlock.h"

namespace tvx {

class TParamDesc;

using TFieldDescArray = std::vector<TFieldDesc*>;

struct TKeyAndDataFields {
  TFieldDescArray KeyFieldDescs;
  TFieldDescArray DataFieldDescs;
};

TVX_DECLARE_EXCEPTION(ESmartFetchError, Exception);

class TSmartFetchInfo;

// The statements a record set derives from its own query; DASQLGenerator implements them.
class TSQLGenerator : public TQVObject {
 public:
  const char* ClassName() const noexcept override { return "TSQLGenerator"; }

  // A generator of the same class, with a new service of the same class, on the same record set.
  virtual Owned<TSQLGenerator> Clone() = 0;
  virtual void GenerateTableSQL(std::string& SQL, const std::string& TableName,
                                const std::string& OrderFields) = 0;
  virtual void GenerateRecCountSQL(std::string& SQL, bool UseBaseSQL) = 0;
  virtual void GenerateSelectValues(std::string& SQL, const std::string& ValuesList) = 0;
  virtual void GenerateEmptyTableSQL(std::string& SQL, const std::string& TableName) = 0;
  virtual void GenerateEmptyResultSQL(std::string& SQL) = 0;
  virtual void GenerateSmartFetchKeyOnlySQL(std::string& SQL,
                                            const TFieldDescArray& PrefetchedFields) = 0;
  // The user query restricted to the Count rows from FirstItem by their key values; the key
  // parameters are added to the record set's command and ParamsInfo describes every marker.
  virtual void GenerateKeyValuesCondition(std::string& SQL, TSmartFetchInfo& Info,
                                          TDAParamsInfo& ParamsInfo, PItemHeader FirstItem,
                                          int32_t Count) = 0;
  // Splits SQL where the key condition goes (Info's head and tail texts).
  virtual void GenerateSmartFetchDataSQL(const std::string& SQL, TSmartFetchInfo& Info) = 0;

 protected:
  TSQLGenerator() = default;
};

// What smart fetch keeps between its data-by-key statements.
class TSmartFetchInfo {
 public:
  Owned<TSQLGenerator> Generator;
  bool DataSQLPrepared = false;
  // The user query's markers, positions relative to the builder they stand in (nil: Head).
  TDAParamsInfo ParamsInfo;
  TFieldDescArray KeyFieldDescs;
  std::string HeadText;
  std::string TailText;
  // The command's parameters of the user query in their own order, and its marker records
  // as the command parsed them; restored when the key parameters go.
  std::vector<TParamDesc*> UserParams;
  TDAParamsInfo UserParamsInfo;
};

}  // namespace tvx
