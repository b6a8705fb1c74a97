// Named collating sequences added to an engine connection, the connection's collation
// manager, and the default collation "UniNoCase".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/QVTypes.h"
#include "sqlite/LiteConnectionLink.h"

namespace tvx {

namespace LiteCollationConsts {
inline constexpr TResString SRegisterFailed{"litecollation.sregisterfailed",
                                            "Cannot register collation %s: %s"};
inline constexpr TResString SNoCaseLocale{"litecollation.snocaselocale",
                                          "The locale C.UTF-8 for case mapping is not available"};
inline constexpr const char* cUniNoCase = "UniNoCase";
}  // namespace LiteCollationConsts

// Comparisons: negative, zero or positive as First sorts before, equal to or after Second. A
// method is a bound std::function as well.
using TLiteCompareFunction = std::function<int(std::string_view First, std::string_view Second)>;
using TLiteWideCompareFunction =
    std::function<int(std::u16string_view First, std::u16string_view Second)>;

class TCustomLiteCollationDesc {
 public:
  TCustomLiteCollationDesc(TLiteConnectionLink& AConnection, std::string AName);
  virtual ~TCustomLiteCollationDesc() = default;
  TCustomLiteCollationDesc(const TCustomLiteCollationDesc&) = delete;
  TCustomLiteCollationDesc& operator=(const TCustomLiteCollationDesc&) = delete;

  TLiteConnectionLink& Connection() const noexcept { return FConnection; }
  const std::string& Name() const noexcept { return FName; }
  int32_t TextEncoding() const noexcept { return FTextEncoding; }

  // Registers with the engine; raises ESQLiteError when the engine refuses (an earlier
  // registration of the name then stays in place).
  void Register();
  // Removes the collation from the engine while connected; ESQLiteError on a refusal.
  void Unregister();

  // The engine's two values as byte lengths and pointers in TextEncoding.
  virtual int DoCompare(int Length1, const void* Value1, int Length2, const void* Value2) = 0;

 private:
  TLiteConnectionLink& FConnection;
  std::string FName;
  int32_t FTextEncoding;
};

// 8-bit comparison: UTF-16 values reach it as UTF-8, 8-bit values unchanged.
class TLiteCollationDesc : public TCustomLiteCollationDesc {
 public:
  TLiteCollationDesc(TLiteConnectionLink& AConnection, std::string AName,
                     TLiteCompareFunction ACompareFunction);
  int DoCompare(int Length1, const void* Value1, int Length2, const void* Value2) override;

 private:
  TLiteCompareFunction FCompareFunction;
};

class TLiteAnsiCollationDesc : public TLiteCollationDesc {
 public:
  using TLiteCollationDesc::TLiteCollationDesc;
};

// UTF-16 comparison: 8-bit values reach it converted from the process code page.
class TLiteWideCollationDesc : public TCustomLiteCollationDesc {
 public:
  TLiteWideCollationDesc(TLiteConnectionLink& AConnection, std::string AName,
                         TLiteWideCompareFunction ACompareFunction);
  int DoCompare(int Length1, const void* Value1, int Length2, const void* Value2) override;

 private:
  TLiteWideCompareFunction FCompareFunction;
};

class TSQLiteCollationManager {
 public:
  explicit TSQLiteCollationManager(TLiteConnectionLink& AConnection);
  virtual ~TSQLiteCollationManager();
  TSQLiteCollationManager(const TSQLiteCollationManager&) = delete;
  TSQLiteCollationManager& operator=(const TSQLiteCollationManager&) = delete;

  TLiteConnectionLink& Connection() const noexcept { return FConnection; }
  const TQVObjectList<TCustomLiteCollationDesc>& Collations() const noexcept { return FCollations; }

  void RegisterCollation(const std::string& Name, TLiteCompareFunction CompareFunction);
  void RegisterAnsiCollation(const std::string& Name, TLiteCompareFunction CompareFunction);
  void RegisterWideCollation(const std::string& Name, TLiteWideCompareFunction CompareFunction);
  void UnRegisterCollation(const std::string& Name);
  void UnRegisterAnsiCollation(const std::string& Name) { UnRegisterCollation(Name); }
  void UnRegisterWideCollation(const std::string& Name) { UnRegisterCollation(Name); }

  // Registers Desc, replacing a descriptor of the same name; on a refusal the earlier one
  // stays registered and listed, and ESQLiteError is raised.
  void AddCollation(std::unique_ptr<TCustomLiteCollationDesc> Desc);
  // Unregisters and frees Desc; on a refusal it stays registered and listed.
  void RemoveCollation(TCustomLiteCollationDesc* Desc);
  // Exact (case-sensitive) name, or nullptr.
  TCustomLiteCollationDesc* FindCollation(const std::string& Name) const;
  // Unregisters and frees every descriptor; those the engine refuses to drop stay listed and
  // the first refusal is raised after the others are done.
  void UnRegisterAll();

  void RegisterDefaultCollations();
  void UnRegisterDefaultCollations();

 private:
  TLiteConnectionLink& FConnection;
  TQVObjectList<TCustomLiteCollationDesc> FCollations;
};

// "UniNoCase": every UTF-16 code unit upper-cased on its own in the C.UTF-8 locale (whatever
// the process locale), then compared as unsigned 16-bit values, a prefix sorting first.
// Answers -1, 0 or 1.
int UniNoCaseCompare(std::u16string_view First, std::u16string_view Second);

}  // namespace tvx
