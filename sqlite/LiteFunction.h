// SQL functions added to an engine connection: descriptors whose bodies work on Variants, and
// the connection's function manager that owns them and registers them with the engine.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/QVTypes.h"
#include "core/Variant.h"
#include "sqlite/LiteConnectionLink.h"

namespace tvx {

namespace LiteFunctionConsts {
inline constexpr TResString SUnknownDataType{"daconsts.sunknowndatatype", "Unknown data type"};
inline constexpr TResString SRegisterFailed{"litefunction.sregisterfailed",
                                            "Cannot register function %s: %s"};
inline constexpr TResString SUnknownError{"litefunction.sunknownerror",
                                          "Unknown error in function %s"};
}  // namespace LiteFunctionConsts

// Bodies of a function: scalar, and the step and final of an aggregate. A method body is a
// bound std::function as well.
using TLiteScalarFunction = std::function<Variant(std::span<const Variant> Args)>;
using TLiteStepProcedure = std::function<void(std::span<const Variant> Args)>;
using TLiteFinalFunction = std::function<Variant()>;

class TCustomLiteFunctionDesc {
 public:
  TCustomLiteFunctionDesc(TLiteConnectionLink& AConnection, std::string AName, int32_t AParamCount);
  virtual ~TCustomLiteFunctionDesc() = default;
  TCustomLiteFunctionDesc(const TCustomLiteFunctionDesc&) = delete;
  TCustomLiteFunctionDesc& operator=(const TCustomLiteFunctionDesc&) = delete;

  TLiteConnectionLink& Connection() const noexcept { return FConnection; }
  const std::string& Name() const noexcept { return FName; }
  int32_t ParamCount() const noexcept { return FParamCount; }
  int32_t TextEncoding() const noexcept { return FTextEncoding; }

  // Registers with the engine, this descriptor as user data; raises ESQLiteError when the
  // engine refuses (then an earlier registration of the name stays in place).
  void Register();
  // Removes the function from the engine while connected; raises ESQLiteError on a refusal.
  void Unregister();

  // Called by the engine callbacks (which catch everything these raise).
  virtual void DoFunction(sqlite3_context* Context, int ArgCount, sqlite3_value** Args) = 0;
  virtual void DoStep(sqlite3_context* Context, int ArgCount, sqlite3_value** Args) = 0;
  virtual void DoFinal(sqlite3_context* Context) = 0;

 protected:
  virtual bool IsScalar() const noexcept = 0;
  // The engine's arguments as Variants, by storage class.
  std::vector<Variant> ArgsToVariants(int ArgCount, sqlite3_value** Args) const;
  // Hands a Variant result to the engine.
  void SetResult(sqlite3_context* Context, const Variant& Value) const;

 private:
  TLiteConnectionLink& FConnection;
  std::string FName;
  int32_t FParamCount;
  int32_t FTextEncoding;
};

class TLiteFunctionDesc : public TCustomLiteFunctionDesc {
 public:
  TLiteFunctionDesc(TLiteConnectionLink& AConnection, std::string AName, int32_t AParamCount,
                    TLiteScalarFunction AScalarFunction);
  TLiteFunctionDesc(TLiteConnectionLink& AConnection, std::string AName, int32_t AParamCount,
                    TLiteStepProcedure AStepProcedure, TLiteFinalFunction AFinalFunction);

  void DoFunction(sqlite3_context* Context, int ArgCount, sqlite3_value** Args) override;
  void DoStep(sqlite3_context* Context, int ArgCount, sqlite3_value** Args) override;
  void DoFinal(sqlite3_context* Context) override;

 protected:
  bool IsScalar() const noexcept override { return static_cast<bool>(FScalarFunction); }

 private:
  TLiteScalarFunction FScalarFunction;
  TLiteStepProcedure FStepProcedure;
  TLiteFinalFunction FFinalFunction;
};

// The descriptor class a manager creates: TLiteFunctionDesc unless a manager names another.
struct TLiteFunctionDescClass {
  virtual ~TLiteFunctionDescClass() = default;
  virtual std::unique_ptr<TCustomLiteFunctionDesc> Create(TLiteConnectionLink& Connection,
                                                          std::string Name, int32_t ParamCount,
                                                          TLiteScalarFunction ScalarFunction) const;
  virtual std::unique_ptr<TCustomLiteFunctionDesc> Create(TLiteConnectionLink& Connection,
                                                          std::string Name, int32_t ParamCount,
                                                          TLiteStepProcedure StepProcedure,
                                                          TLiteFinalFunction FinalFunction) const;
  static const TLiteFunctionDescClass& Instance();
};

// The connection's functions. Descriptors survive a disconnect; RegisterAll registers them
// again after a connect.
class TSQLiteFunctionManager {
 public:
  explicit TSQLiteFunctionManager(TLiteConnectionLink& AConnection);
  virtual ~TSQLiteFunctionManager();
  TSQLiteFunctionManager(const TSQLiteFunctionManager&) = delete;
  TSQLiteFunctionManager& operator=(const TSQLiteFunctionManager&) = delete;

  TLiteConnectionLink& Connection() const noexcept { return FConnection; }
  const TQVObjectList<TCustomLiteFunctionDesc>& Functions() const noexcept { return FFunctions; }

  virtual const TLiteFunctionDescClass& GetFunctionDescClass() const {
    return TLiteFunctionDescClass::Instance();
  }

  void RegisterFunction(const std::string& Name, int32_t ParamCount,
                        TLiteScalarFunction ScalarFunction);
  void RegisterFunction(const std::string& Name, int32_t ParamCount,
                        TLiteStepProcedure StepProcedure, TLiteFinalFunction FinalFunction);
  void UnRegisterFunction(const std::string& Name, int32_t ParamCount);

  // Registers Desc, replacing a descriptor of the same name and argument count; on a refusal
  // the earlier one stays registered and listed, and ESQLiteError is raised.
  void AddFunction(std::unique_ptr<TCustomLiteFunctionDesc> Desc);
  // Unregisters and frees Desc; on a refusal it stays registered and listed.
  void RemoveFunction(TCustomLiteFunctionDesc* Desc);
  // Exact (case-sensitive) name and equal argument count, or nullptr.
  TCustomLiteFunctionDesc* FindFunction(const std::string& Name, int32_t ParamCount) const;
  // Registers every descriptor while connected (after each connect).
  void RegisterAll();
  // Unregisters and frees every descriptor; those the engine refuses to drop stay listed and
  // the first refusal is raised after the others are done.
  void UnRegisterAll();

 private:
  TLiteConnectionLink& FConnection;
  TQVObjectList<TCustomLiteFunctionDesc> FFunctions;
};

}  // namespace tvx
