// The SQLite forms of the generated queries: the table query with ORDER BY and LIMIT, the
// record count without the query's ORDER BY, the query that describes a result, and an INSERT
// that falls back to every field when none was to be written.
#pragma once

#include <cstdint>
#include <string>

#include "access/DASQLGenerator.h"

namespace tvx {

class TCustomLiteSQLGenerator : public TDASQLGenerator {
 public:
  static Owned<TDASQLGenerator> Create(const TSQLGeneratorServiceClass& ServiceClass) {
    return Constructed<TDASQLGenerator>(new TCustomLiteSQLGenerator(ServiceClass));
  }
  const char* ClassName() const noexcept override { return "TCustomLiteSQLGenerator"; }
  const TDASQLGeneratorClass& GetClass() const override {
    return TDASQLGeneratorClassOf<TCustomLiteSQLGenerator>::Instance();
  }

  // "LIMIT Offset, Limit" (the engine's form, offset first) unless both keep their defaults.
  void GenerateTableSQL(std::string& SQL, const std::string& TableName,
                        const std::string& OrderFields) override;
  void GenerateRecCountSQL(std::string& SQL, bool UseBaseSQL) override;
  void GenerateEmptyResultSQL(std::string& SQL) override;
  void GenerateInsertSQL(TDAParamsInfo& ParamsInfo, const TFieldDescArray& KeyFields,
                         const TFieldDescArray& DataFields, bool ModifiedOnly,
                         int32_t Index) override;

  // -1: no limit.
  int32_t Limit = -1;
  int32_t Offset = 0;

 protected:
  using TDASQLGenerator::TDASQLGenerator;
};

}  // namespace tvx
