// The installer-library loader and the data-source reader.
#include "odbc/ODBC_DSN.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "access/QVConnectionString.h"

namespace tvx {

namespace {

constexpr int cFirstBufferSize = 4096;
// A value this long is not a setting: stop growing there.
constexpr int cMaxBufferSize = 16 << 20;

const char* TextOrEmpty(const std::string& S) { return S.c_str(); }

}  // namespace

// TODBCLibLoader

TODBCLibLoader::~TODBCLibLoader() {
  // A derived class unloads in its own destructor, while its bindings still exist.
  std::lock_guard Lock(FLock);
  if (FLibHandle) dlclose(FLibHandle);
  FLibHandle = nullptr;
}

std::string TODBCLibLoader::GetLibraryName() const {
  std::lock_guard Lock(FLock);
  return FLibName.empty() ? std::string(GetDefaultLibraryName()) : FLibName;
}

void TODBCLibLoader::Load() {
  if (FLibHandle) return;
  const std::string Name =
      GetLibraryPath() + (FLibName.empty() ? std::string(GetDefaultLibraryName()) : FLibName);
  // Never unmapped: the installer library keeps caches (the parsed ini files) in its own
  // statics, which would be lost, and leaked, at every unload.
  void* Handle = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!Handle) return;
  FLibHandle = Handle;
  FLibName = Name;
  BindFunctions();
}

void TODBCLibLoader::Unload() noexcept {
  if (!FLibHandle) return;
  UnbindFunctions();
  dlclose(FLibHandle);
  FLibHandle = nullptr;
}

void* TODBCLibLoader::Symbol(const char* Name) const {
  return FLibHandle ? dlsym(FLibHandle, Name) : nullptr;
}

void* TODBCLibLoader::TryLoad() {
  std::lock_guard Lock(FLock);
  Load();
  return FLibHandle;
}

std::string TODBCLibLoader::GetLibName() const {
  std::lock_guard Lock(FLock);
  return FLibName;
}

void TODBCLibLoader::SetLibName(const std::string& Name) {
  std::lock_guard Lock(FLock);
  if (Name == FLibName) return;
  Unload();
  FLibName = Name;
}

bool TODBCLibLoader::IsLoaded() const {
  std::lock_guard Lock(FLock);
  return FLibHandle != nullptr;
}

// TODBCDSN

TODBCDSN::~TODBCDSN() {
  std::lock_guard Lock(FLock);
  Unload();
}

void TODBCDSN::BindFunctions() {
  const auto Bind = [this]<typename T>(T& Field, const char* Name) {
    Field = reinterpret_cast<T>(Symbol(Name));
  };
  Bind(FSQLInstallerError, "SQLInstallerError");
  Bind(FSQLPostInstallerError, "SQLPostInstallerError");
  Bind(FSQLConfigDataSource, "SQLConfigDataSource");
  Bind(FSQLValidDSN, "SQLValidDSN");
  Bind(FSQLWriteDSNToIni, "SQLWriteDSNToIni");
  Bind(FSQLRemoveDSNFromIni, "SQLRemoveDSNFromIni");
  Bind(FSQLWritePrivateProfileString, "SQLWritePrivateProfileString");
  Bind(FSQLGetPrivateProfileString, "SQLGetPrivateProfileString");
}

void TODBCDSN::UnbindFunctions() {
  FSQLInstallerError = nullptr;
  FSQLPostInstallerError = nullptr;
  FSQLConfigDataSource = nullptr;
  FSQLValidDSN = nullptr;
  FSQLWriteDSNToIni = nullptr;
  FSQLRemoveDSNFromIni = nullptr;
  FSQLWritePrivateProfileString = nullptr;
  FSQLGetPrivateProfileString = nullptr;
}

std::string TODBCDSN::ReadProfileString(const std::string& Section, const char* Key) const {
  std::vector<char> Buffer;
  for (int Size = cFirstBufferSize;; Size *= 2) {
    Buffer.assign(static_cast<size_t>(Size), '\0');
    int Count =
        FSQLGetPrivateProfileString(Section.c_str(), Key, "", Buffer.data(), Size, cIniFile.data());
    if (Count <= 0) return {};
    // An answer that fills the buffer may have been cut: read again with a larger one.
    if (Count < Size - 1 || Size >= cMaxBufferSize) {
      std::string_view Answer(Buffer.data(), static_cast<size_t>(Count < Size ? Count : Size - 1));
      // The key list is NUL-separated; a value ends at its NUL.
      if (Key) Answer = Answer.substr(0, Answer.find('\0'));
      return std::string(Answer);
    }
  }
}

bool TODBCDSN::ReadDSN(const std::string& DSNName, std::string& Pairs,
                       const TConnectionStringBuilder& Builder) {
  Pairs.clear();
  std::lock_guard Lock(FLock);
  Load();
  if (!FLibHandle || !FSQLGetPrivateProfileString) return false;
  const std::string Keys = ReadProfileString(DSNName, nullptr);
  if (Keys.empty() || Keys[0] == '\0') return false;
  for (const TConnectionStringParam* Param : Builder.GetAllParams()) {
    if (Param->Name.empty() || Param->Name == "DRIVER") continue;
    std::string Key = Param->Name;
    std::string Value = ReadProfileString(DSNName, Key.c_str());
    for (size_t I = 0; Value.empty() && I < Param->Synonyms.size(); ++I) {
      Key = Param->Synonyms[I];
      Value = ReadProfileString(DSNName, Key.c_str());
    }
    if (Value.empty()) continue;
    Pairs += Key;
    Pairs += '=';
    Pairs += Builder.QuoteValue(Value);
    Pairs += ';';
  }
  return true;
}

bool TODBCDSN::WritePrivateProfileString(const std::string& Section, const std::string& Key,
                                         const std::string& Value) {
  std::lock_guard Lock(FLock);
  Load();
  return FSQLWritePrivateProfileString &&
         FSQLWritePrivateProfileString(TextOrEmpty(Section), TextOrEmpty(Key), TextOrEmpty(Value),
                                       cIniFile.data()) != 0;
}

int16_t TODBCDSN::InstallerError(uint16_t Index, uint32_t& ErrorCode, std::string& Message) {
  std::lock_guard Lock(FLock);
  Load();
  Message.clear();
  if (!FSQLInstallerError) return -1;
  char Text[2048] = {};
  uint16_t Length = 0;
  int16_t Result = FSQLInstallerError(Index, &ErrorCode, Text, sizeof Text, &Length);
  Message.assign(Text, strnlen(Text, sizeof Text));
  return Result;
}

int16_t TODBCDSN::PostInstallerError(uint32_t ErrorCode, const std::string& Message) {
  std::lock_guard Lock(FLock);
  Load();
  return FSQLPostInstallerError ? FSQLPostInstallerError(ErrorCode, TextOrEmpty(Message)) : -1;
}

bool TODBCDSN::ConfigDataSource(void* Window, uint16_t Request, const std::string& Driver,
                                const std::string& Attributes) {
  std::lock_guard Lock(FLock);
  Load();
  return FSQLConfigDataSource &&
         FSQLConfigDataSource(Window, Request, TextOrEmpty(Driver), TextOrEmpty(Attributes)) != 0;
}

bool TODBCDSN::ValidDSN(const std::string& Name) {
  std::lock_guard Lock(FLock);
  Load();
  return FSQLValidDSN && FSQLValidDSN(TextOrEmpty(Name)) != 0;
}

bool TODBCDSN::WriteDSNToIni(const std::string& DSN, const std::string& Driver) {
  std::lock_guard Lock(FLock);
  Load();
  return FSQLWriteDSNToIni && FSQLWriteDSNToIni(TextOrEmpty(DSN), TextOrEmpty(Driver)) != 0;
}

bool TODBCDSN::RemoveDSNFromIni(const std::string& DSN) {
  std::lock_guard Lock(FLock);
  Load();
  return FSQLRemoveDSNFromIni && FSQLRemoveDSNFromIni(TextOrEmpty(DSN)) != 0;
}

}  // namespace tvx
