// The ODBC installer library, loaded by name at run time (TODBCLibLoader), and the reading of
// data-source sections of "odbc.ini" through it (TODBCDSN).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tvx {

class TConnectionStringBuilder;

// A dynamic library loaded on first use. LibHandle and LibName change only under the lock.
class TODBCLibLoader {
 public:
  TODBCLibLoader() = default;
  virtual ~TODBCLibLoader();
  TODBCLibLoader(const TODBCLibLoader&) = delete;
  TODBCLibLoader& operator=(const TODBCLibLoader&) = delete;

  // Loads the library when none is held and answers its handle (null: not available). A failed
  // load raises nothing and is retried at the next call.
  void* TryLoad();
  // The name as stored: empty until a name was set or a load succeeded.
  std::string GetLibName() const;
  // A different name unloads the current library; the new one loads at the next TryLoad.
  void SetLibName(const std::string& Name);
  // The name that the next load tries.
  std::string GetLibraryName() const;
  bool IsLoaded() const;

 protected:
  // Binds the entry points after a load (called under the lock); clears them on unload.
  virtual void BindFunctions() = 0;
  virtual void UnbindFunctions() = 0;
  // The name to load when LibName is empty.
  virtual std::string_view GetDefaultLibraryName() const = 0;
  virtual std::string GetLibraryPath() const { return {}; }
  // Caller holds FLock.
  void Load();
  void Unload() noexcept;
  void* Symbol(const char* Name) const;

  mutable std::mutex FLock;
  void* FLibHandle = nullptr;
  std::string FLibName;
};

// The installer-library binding: eight entry points bound by name, of which the driver calls
// only SQLGetPrivateProfileString.
class TODBCDSN : public TODBCLibLoader {
 public:
  static constexpr std::string_view cDefaultLibrary = "libodbcinst.so.2";
  static constexpr std::string_view cIniFile = "odbc.ini";

  ~TODBCDSN() override;

  // The keys of data source DSNName that Builder knows (its own parameters, then its extension
  // builder's), as "Key=Value;" pairs with values quoted by the builder. Each parameter is
  // looked up by name, then by its synonyms; the pair carries the key that answered. False
  // when the library is missing or the section has no keys. The whole read holds the loader's
  // lock, so the library cannot be unloaded under it; long values are read whole.
  bool ReadDSN(const std::string& DSNName, std::string& Pairs,
               const TConnectionStringBuilder& Builder);

  // Thin wrappers; each answers its failure value when the library or the entry is missing.
  bool WritePrivateProfileString(const std::string& Section, const std::string& Key,
                                 const std::string& Value);
  int16_t InstallerError(uint16_t Index, uint32_t& ErrorCode, std::string& Message);
  int16_t PostInstallerError(uint32_t ErrorCode, const std::string& Message);
  bool ConfigDataSource(void* Window, uint16_t Request, const std::string& Driver,
                        const std::string& Attributes);
  bool ValidDSN(const std::string& Name);
  bool WriteDSNToIni(const std::string& DSN, const std::string& Driver);
  bool RemoveDSNFromIni(const std::string& DSN);

 protected:
  void BindFunctions() override;
  void UnbindFunctions() override;
  std::string_view GetDefaultLibraryName() const override { return cDefaultLibrary; }

 private:
  // The installer interface's signatures (8-bit text, BOOL as int).
  using TSQLInstallerError = int16_t (*)(uint16_t, uint32_t*, char*, uint16_t, uint16_t*);
  using TSQLPostInstallerError = int16_t (*)(uint32_t, const char*);
  using TSQLConfigDataSource = int (*)(void*, uint16_t, const char*, const char*);
  using TSQLValidDSN = int (*)(const char*);
  using TSQLWriteDSNToIni = int (*)(const char*, const char*);
  using TSQLRemoveDSNFromIni = int (*)(const char*);
  using TSQLWritePrivateProfileString = int (*)(const char*, const char*, const char*, const char*);
  using TSQLGetPrivateProfileString = int (*)(const char*, const char*, const char*, char*, int,
                                              const char*);

  // One value (Key null: the section's key list); grows the buffer while an answer fills it.
  // Caller holds FLock with the library loaded.
  std::string ReadProfileString(const std::string& Section, const char* Key) const;

  TSQLInstallerError FSQLInstallerError = nullptr;
  TSQLPostInstallerError FSQLPostInstallerError = nullptr;
  TSQLConfigDataSource FSQLConfigDataSource = nullptr;
  TSQLValidDSN FSQLValidDSN = nullptr;
  TSQLWriteDSNToIni FSQLWriteDSNToIni = nullptr;
  TSQLRemoveDSNFromIni FSQLRemoveDSNFromIni = nullptr;
  TSQLWritePrivateProfileString FSQLWritePrivateProfileString = nullptr;
  TSQLGetPrivateProfileString FSQLGetPrivateProfileString = nullptr;
};

}  // namespace tvx
