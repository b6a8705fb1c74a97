// Function descriptors, their engine callbacks and the function manager.
#include "sqlite/LiteFunction.h"

#include <cstring>
#include <new>
#include <optional>

#include "core/QVFunctionsEncoding.h"
#include "core/RtlDateTime.h"

namespace tvx {

using namespace LiteFunctionConsts;

namespace {

constexpr const char* cDateTimeFormat = "yyyy-mm-dd hh':'nn':'ss";

// The engine reports any exception of a body or a conversion as the statement's error; none
// may cross the engine's frames.
template <typename F>
void Guarded(sqlite3_context* Context, F&& Call) noexcept {
  auto* Desc = static_cast<TCustomLiteFunctionDesc*>(sqlite3_user_data(Context));
  if (!Desc) return;
  try {
    Call(*Desc);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(Context);
  } catch (const EOutOfMemory&) {
    sqlite3_result_error_nomem(Context);
  } catch (const std::exception& E) {
    sqlite3_result_error(Context, E.what(), -1);
  } catch (...) {
    try {
      std::string Text = Format(ResText(SUnknownError), {Desc->Name()});
      sqlite3_result_error(Context, Text.c_str(), -1);
    } catch (...) {
      sqlite3_result_error_nomem(Context);
    }
  }
}

extern "C" {
static void LiteScalarCallback(sqlite3_context* Context, int ArgCount,
                               sqlite3_value** Args) noexcept {
  Guarded(Context,
          [&](TCustomLiteFunctionDesc& Desc) { Desc.DoFunction(Context, ArgCount, Args); });
}
static void LiteStepCallback(sqlite3_context* Context, int ArgCount,
                             sqlite3_value** Args) noexcept {
  Guarded(Context, [&](TCustomLiteFunctionDesc& Desc) { Desc.DoStep(Context, ArgCount, Args); });
}
static void LiteFinalCallback(sqlite3_context* Context) noexcept {
  Guarded(Context, [&](TCustomLiteFunctionDesc& Desc) { Desc.DoFinal(Context); });
}
}

bool IsIntegerVarType(TVarType Code) {
  switch (Code) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

// The engine's message when it set one for that code, else the code's general text.
[[noreturn]] void RaiseRegistrationError(sqlite3* Handle, int Code, const std::string& Name) {
  const char* Text = Handle && sqlite3_errcode(Handle) == (Code & 0xFF) ? sqlite3_errmsg(Handle)
                                                                        : sqlite3_errstr(Code);
  throw ESQLiteError(Code, Format(ResText(SRegisterFailed), {Name, Text}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomLiteFunctionDesc

TCustomLiteFunctionDesc::TCustomLiteFunctionDesc(TLiteConnectionLink& AConnection,
                                                 std::string AName, int32_t AParamCount)
    : FConnection(AConnection),
      FName(std::move(AName)),
      FParamCount(AParamCount),
      FTextEncoding(AConnection.TextEncoding()) {}

void TCustomLiteFunctionDesc::Register() {
  sqlite3* Handle = FConnection.Handle;
  // A name cut short at a zero byte would register another function than this one.
  if (!Handle || FName.find('\0') != std::string::npos)
    RaiseRegistrationError(nullptr, SQLITE_MISUSE, FName);
  const bool Scalar = IsScalar();
  int Rc = sqlite3_create_function(Handle, FName.c_str(), FParamCount, FTextEncoding, this,
                                   Scalar ? LiteScalarCallback : nullptr,
                                   Scalar ? nullptr : LiteStepCallback,
                                   Scalar ? nullptr : LiteFinalCallback);
  if (Rc != SQLITE_OK) RaiseRegistrationError(Handle, Rc, FName);
}

void TCustomLiteFunctionDesc::Unregister() {
  sqlite3* Handle = FConnection.Handle;
  if (!Handle) return;
  int Rc = sqlite3_create_function(Handle, FName.c_str(), FParamCount, FTextEncoding, nullptr,
                                   nullptr, nullptr, nullptr);
  if (Rc != SQLITE_OK) RaiseRegistrationError(Handle, Rc, FName);
}

std::vector<Variant> TCustomLiteFunctionDesc::ArgsToVariants(int ArgCount,
                                                             sqlite3_value** Args) const {
  std::vector<Variant> Result(static_cast<size_t>(ArgCount > 0 ? ArgCount : 0));
  for (size_t i = 0; i < Result.size(); ++i) {
    sqlite3_value* Value = Args[i];
    switch (sqlite3_value_type(Value)) {
      case SQLITE_INTEGER:
        Result[i] = Variant(static_cast<int64_t>(sqlite3_value_int64(Value)));
        break;
      case SQLITE_FLOAT:
        Result[i] = Variant(sqlite3_value_double(Value));
        break;
      case SQLITE_TEXT:
        if (FTextEncoding == SQLITE_UTF16) {
          auto* Text = static_cast<const char16_t*>(sqlite3_value_text16(Value));
          if (!Text) throw std::bad_alloc();
          std::u16string_view Wide(Text, static_cast<size_t>(sqlite3_value_bytes16(Value)) / 2);
          Result[i] = FConnection.UseUnicode ? Variant(Wide) : Variant(EncodeUtf8(Wide));
        } else {
          auto* Text = reinterpret_cast<const char*>(sqlite3_value_text(Value));
          if (!Text) throw std::bad_alloc();
          Result[i] =
              Variant(std::string_view(Text, static_cast<size_t>(sqlite3_value_bytes(Value))));
        }
        break;
      case SQLITE_BLOB: {
        auto* Bytes = static_cast<const uint8_t*>(sqlite3_value_blob(Value));
        size_t Size = static_cast<size_t>(sqlite3_value_bytes(Value));
        Result[i] = Variant::FromBytes(Bytes ? std::span(Bytes, Size) : std::span<const uint8_t>());
        break;
      }
      case SQLITE_NULL:
        Result[i] = Variant::Null();
        break;
      default:
        throw Exception(SUnknownDataType);
    }
  }
  return Result;
}

void TCustomLiteFunctionDesc::SetResult(sqlite3_context* Context, const Variant& AValue) const {
  const Variant& Value = AValue.Deref();
  const TVarType Code = Value.VarType();
  if (Code == varNull) {
    sqlite3_result_null(Context);
  } else if (IsIntegerVarType(Code)) {
    sqlite3_result_int64(Context, Value.AsInt64());
  } else if (Code == varSingle || Code == varDouble || Code == varCurrency) {
    sqlite3_result_double(Context, Value.AsDouble());
  } else if (Code == varByteArray) {
    std::vector<uint8_t> Bytes = Value.AsBytes();
    // An empty byte array is an empty blob; a null pointer would make it NULL.
    if (Bytes.empty())
      sqlite3_result_zeroblob(Context, 0);
    else
      sqlite3_result_blob64(Context, Bytes.data(), Bytes.size(), SQLITE_TRANSIENT);
  } else {
    std::string Text =
        Code == varDate ? FormatDateTime(cDateTimeFormat, Value.AsDateTime()) : Value.AsString();
    if (FTextEncoding == SQLITE_UTF8) Text = Utf8ToAnsi(Text);
    sqlite3_result_text64(Context, Text.data(), Text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
}

// ---------------------------------------------------------------------------------------------
// TLiteFunctionDesc

TLiteFunctionDesc::TLiteFunctionDesc(TLiteConnectionLink& AConnection, std::string AName,
                                     int32_t AParamCount, TLiteScalarFunction AScalarFunction)
    : TCustomLiteFunctionDesc(AConnection, std::move(AName), AParamCount),
      FScalarFunction(std::move(AScalarFunction)) {}

TLiteFunctionDesc::TLiteFunctionDesc(TLiteConnectionLink& AConnection, std::string AName,
                                     int32_t AParamCount, TLiteStepProcedure AStepProcedure,
                                     TLiteFinalFunction AFinalFunction)
    : TCustomLiteFunctionDesc(AConnection, std::move(AName), AParamCount),
      FStepProcedure(std::move(AStepProcedure)),
      FFinalFunction(std::move(AFinalFunction)) {}

void TLiteFunctionDesc::DoFunction(sqlite3_context* Context, int ArgCount, sqlite3_value** Args) {
  std::vector<Variant> Values = ArgsToVariants(ArgCount, Args);
  SetResult(Context, FScalarFunction(Values));
}

void TLiteFunctionDesc::DoStep(sqlite3_context*, int ArgCount, sqlite3_value** Args) {
  std::vector<Variant> Values = ArgsToVariants(ArgCount, Args);
  if (FStepProcedure) FStepProcedure(Values);
}

void TLiteFunctionDesc::DoFinal(sqlite3_context* Context) {
  SetResult(Context, FFinalFunction ? FFinalFunction() : Variant::Null());
}

// ---------------------------------------------------------------------------------------------
// TLiteFunctionDescClass

std::unique_ptr<TCustomLiteFunctionDesc> TLiteFunctionDescClass::Create(
    TLiteConnectionLink& Connection, std::string Name, int32_t ParamCount,
    TLiteScalarFunction ScalarFunction) const {
  return std::make_unique<TLiteFunctionDesc>(Connection, std::move(Name), ParamCount,
                                             std::move(ScalarFunction));
}

std::unique_ptr<TCustomLiteFunctionDesc> TLiteFunctionDescClass::Create(
    TLiteConnectionLink& Connection, std::string Name, int32_t ParamCount,
    TLiteStepProcedure StepProcedure, TLiteFinalFunction FinalFunction) const {
  return std::make_unique<TLiteFunctionDesc>(Connection, std::move(Name), ParamCount,
                                             std::move(StepProcedure), std::move(FinalFunction));
}

const TLiteFunctionDescClass& TLiteFunctionDescClass::Instance() {
  static const TLiteFunctionDescClass Class;
  return Class;
}

// ---------------------------------------------------------------------------------------------
// TSQLiteFunctionManager

TSQLiteFunctionManager::TSQLiteFunctionManager(TLiteConnectionLink& AConnection)
    : FConnection(AConnection) {}

TSQLiteFunctionManager::~TSQLiteFunctionManager() {
  try {
    UnRegisterAll();
  } catch (...) {
  }
  // A descriptor the engine would not drop may still be called by a running statement: it is
  // left allocated rather than freed under the engine.
  while (!FFunctions.Empty()) FFunctions.ExtractAt(0).release();
}

void TSQLiteFunctionManager::RegisterFunction(const std::string& Name, int32_t ParamCount,
                                              TLiteScalarFunction ScalarFunction) {
  AddFunction(
      GetFunctionDescClass().Create(FConnection, Name, ParamCount, std::move(ScalarFunction)));
}

void TSQLiteFunctionManager::RegisterFunction(const std::string& Name, int32_t ParamCount,
                                              TLiteStepProcedure StepProcedure,
                                              TLiteFinalFunction FinalFunction) {
  AddFunction(std::make_unique<TLiteFunctionDesc>(
      FConnection, Name, ParamCount, std::move(StepProcedure), std::move(FinalFunction)));
}

void TSQLiteFunctionManager::UnRegisterFunction(const std::string& Name, int32_t ParamCount) {
  if (TCustomLiteFunctionDesc* Desc = FindFunction(Name, ParamCount)) RemoveFunction(Desc);
}

void TSQLiteFunctionManager::AddFunction(std::unique_ptr<TCustomLiteFunctionDesc> Desc) {
  TCustomLiteFunctionDesc* Old = FindFunction(Desc->Name(), Desc->ParamCount());
  if (FConnection.Connected()) {
    // The engine replaces a registration of the same encoding in place, and refuses while a
    // statement runs; one of another encoding is dropped first.
    const bool OldDropped = Old && Old->TextEncoding() != Desc->TextEncoding();
    if (OldDropped) Old->Unregister();
    try {
      Desc->Register();
    } catch (...) {
      if (OldDropped) FFunctions.Remove(Old);
      throw;
    }
  }
  if (Old) FFunctions.Remove(Old);
  FFunctions.Add(std::move(Desc));
}

void TSQLiteFunctionManager::RemoveFunction(TCustomLiteFunctionDesc* Desc) {
  Desc->Unregister();
  FFunctions.Remove(Desc);
}

TCustomLiteFunctionDesc* TSQLiteFunctionManager::FindFunction(const std::string& Name,
                                                              int32_t ParamCount) const {
  for (const auto& Desc : FFunctions)
    if (Desc->ParamCount() == ParamCount && Desc->Name() == Name) return Desc.get();
  return nullptr;
}

void TSQLiteFunctionManager::RegisterAll() {
  if (!FConnection.Connected()) return;
  for (const auto& Desc : FFunctions) Desc->Register();
}

void TSQLiteFunctionManager::UnRegisterAll() {
  std::optional<ESQLiteError> First;
  for (int32_t i = FFunctions.Count() - 1; i >= 0; --i) {
    try {
      FFunctions[i]->Unregister();
      FFunctions.Delete(i);
    } catch (const ESQLiteError& E) {
      if (!First) First = E;
    }
  }
  if (First) throw *First;
}

}  // namespace tvx
