// Transport base: the library's errors and message texts, the enumerations every transport
// unit shares, persistent value objects and their owning lists, collections, stream
// references, the asynchronous-result interface and the time and text routines.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/Rtl.h"
#include "core/RtlClasses.h"
#include "core/RtlStreams.h"
#include "transport/base/ZqErrorCodes.h"

namespace tvx {

class TEvent;

// ---- Errors ----

enum class TZqErrorCode : uint8_t {
#define TVX_ZQ_ERROR_ENUM(Name, Res, Text) se##Name,
  TVX_ZQ_ERROR_CODES(TVX_ZQ_ERROR_ENUM)
#undef TVX_ZQ_ERROR_ENUM
};

inline constexpr int32_t cZqErrorCodeCount = 0
#define TVX_ZQ_ERROR_COUNT(Name, Res, Text) +1
    TVX_ZQ_ERROR_CODES(TVX_ZQ_ERROR_COUNT)
#undef TVX_ZQ_ERROR_COUNT
    ;

// The named message of a code ("zqconsts.s<name>").
const TResString& ZqErrorText(TZqErrorCode Code);

// Messages of the constants unit that are raised without a code.
inline constexpr TResString SZqInternalError{"zqconsts.sinternalerror", "Internal Error"};
inline constexpr TResString SZqListIndexError{"zqconsts.slistindexerror",
                                              "List index out of bounds (%d)"};
inline constexpr TResString SZqFailureAlert{"zqconsts.sfailurealert",
                                            "The other side has sent a failure alert: [%d]"};
inline constexpr TResString SZqSocketErr{"zqconsts.ssocketerr", "Socket error"};
inline constexpr TResString SZqReadingTimedOut{"zqconsts.sreadingtimedout",
                                               "The reading timed out after %d milliseconds"};
inline constexpr TResString SZqWritingTimedOut{"zqconsts.swritingtimedout",
                                               "The writing timed out after %d milliseconds"};
inline constexpr TResString SZqAsyncEventProcessorNotStarted{
    "zqconsts.sasynceventprocessornotstarted", "Async event processor must be started"};
inline constexpr TResString SZqNotImplemented{"zqconsts.snotimplemented",
                                              "Operation is not implemented"};

// The transport library's exception: a code and the code's text as the message.
class EZqError : public Exception {
 public:
  static constexpr const char* StaticClassName = "EZqError";

  explicit EZqError(TZqErrorCode ACode);
  EZqError(TZqErrorCode ACode, std::initializer_list<TFormatArg> Args);
  // A message of its own with a code (descendants that build their text).
  EZqError(TZqErrorCode ACode, std::string AMessage)
      : Exception(std::move(AMessage)), Code(ACode) {}

  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || Exception::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<EZqError>(*this); }

  TZqErrorCode Code;
};

// A socket failure with the system's (or a peer's) error code; 0 when none applies.
class SocketException : public Exception {
 public:
  static constexpr const char* StaticClassName = "SocketException";

  explicit SocketException(std::string AMessage, int32_t AErrorCode = 0)
      : Exception(std::move(AMessage)), ErrorCode(AErrorCode) {}
  SocketException(const TResString& Res, int32_t AErrorCode)
      : Exception(Res), ErrorCode(AErrorCode) {}
  SocketException(const TResString& Res, std::initializer_list<TFormatArg> Args, int32_t AErrorCode)
      : Exception(Res, Args), ErrorCode(AErrorCode) {}

  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || Exception::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<SocketException>(*this);
  }

  int32_t ErrorCode;
};

// A new exception of E's class with E's message and code; the caller owns it.
inline std::unique_ptr<Exception> CloneException(const Exception& E) { return E.Clone(); }

// ---- Shared enumerations ----

// A set of the values of an enumeration with at most 64 values: bit n for value n.
template <typename E>
requires std::is_enum_v<E>
class TZqSet {
 public:
  constexpr TZqSet() = default;
  constexpr TZqSet(std::initializer_list<E> Values) {
    for (E v : Values) Include(v);
  }
  static constexpr TZqSet FromBits(uint64_t Bits) {
    TZqSet s;
    s.FBits = Bits;
    return s;
  }
  constexpr bool Contains(E Value) const { return (FBits & Bit(Value)) != 0; }
  constexpr void Include(E Value) { FBits |= Bit(Value); }
  constexpr void Exclude(E Value) { FBits &= ~Bit(Value); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint64_t Bits() const { return FBits; }
  constexpr bool operator==(const TZqSet&) const = default;
  constexpr TZqSet operator|(TZqSet Other) const { return FromBits(FBits | Other.FBits); }
  constexpr TZqSet operator&(TZqSet Other) const { return FromBits(FBits & Other.FBits); }

 private:
  static constexpr uint64_t Bit(E Value) {
    return uint64_t{1} << static_cast<std::underlying_type_t<E>>(Value);
  }
  uint64_t FBits = 0;
};

enum class TZqHashAlgorithm : uint8_t {
  haNone,
  haSHA1,
  haSHA2_256,
  haSHA2_512,
  haSHA2_224,
  haSHA2_384,
  haMD5,
  haMD4,
  haMD2
};

enum class TZqAsymmetricAlgorithm : uint8_t { aaDSA, aaRSA, aaEC };

enum class TZqSymmetricAlgorithm : uint8_t {
  saTripleDES_cbc,
  saBlowfish_cbc,
  saCast128_cbc,
  saAES128_cbc,
  saAES192_cbc,
  saAES256_cbc,
  saAES128_ctr,
  saAES192_ctr,
  saAES256_ctr
};

enum class TZqSignatureAlgorithm : uint8_t {
  saUnknown,
  saRSA_Encryption,
  saRSA_PSS_Encryption,
  saMD2_RSA_Encryption,
  saMD4_RSA_Encryption,
  saMD5_RSA_Encryption,
  saSHA1_RSA_Encryption,
  saSHA224_RSA_Encryption,
  saSHA256_RSA_Encryption,
  saSHA384_RSA_Encryption,
  saSHA512_RSA_Encryption,
  saDSA,
  saDSA_SHA1,
  saDSA_SHA224,
  saDSA_SHA256,
  saEC,
  saECDSA_SHA1,
  saECDSA_SHA224,
  saECDSA_SHA256,
  saECDSA_SHA384,
  saECDSA_SHA512,
  saEd25519
};

enum class TZqCompression : uint8_t { csNone, csAllowed, csRequired };

// The named curves, in the order of the curve table and of the first 26 named groups.
enum class TZqECName : uint8_t {
  x25519,
  secp160r1,
  secp160r2,
  secp160k1,
  secp192r1,
  secp192k1,
  secp224r1,
  secp224k1,
  secp256r1,
  secp256k1,
  secp384r1,
  secp521r1,
  sect163r1,
  sect163r2,
  sect163k1,
  sect193r1,
  sect193r2,
  sect233r1,
  sect233k1,
  sect239k1,
  sect283r1,
  sect283k1,
  sect409r1,
  sect409k1,
  sect571r1,
  sect571k1
};
inline constexpr int32_t cZqECNameCount = 26;

enum class TZqEventCallMode : uint8_t { ecAsynchronous, ecSynchronous, ecDirectly };

enum class TIPVersion : uint8_t { ivIPv4, ivIPv6, ivIPBoth };

// ---- Persistent objects and lists ----

class TZqPersistent;

// The class of a persistent object: its name and the test for instances of it or of its
// descendants (one static instance per class, TZqPersistentClassOf<T>::Instance()).
struct TZqPersistentClass {
  virtual ~TZqPersistentClass() = default;
  virtual const char* ClassName() const = 0;
  virtual bool IsInstance(const TZqPersistent& Obj) const = 0;
};

template <typename T>
struct TZqPersistentClassOf final : TZqPersistentClass {
  const char* ClassName() const override { return T::StaticClassName; }
  bool IsInstance(const TZqPersistent& Obj) const override {
    return dynamic_cast<const T*>(&Obj) != nullptr;
  }
  static const TZqPersistentClassOf& Instance() {
    static const TZqPersistentClassOf instance;
    return instance;
  }
};

// Base of the value objects: Clone gives a copy of the same class, Assign copies a source in.
class TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqPersistent";

  TZqPersistent() = default;
  virtual ~TZqPersistent() = default;
  TZqPersistent(const TZqPersistent&) = delete;
  TZqPersistent& operator=(const TZqPersistent&) = delete;

  virtual const char* ClassName() const noexcept { return StaticClassName; }
  virtual std::unique_ptr<TZqPersistent> Clone() const = 0;
  // A null Source or one of a foreign class raises through RaiseAssignError.
  virtual void Assign(const TZqPersistent* Source) = 0;

  // seAssignError "Cannot assign a <Source class or nil> to a <own class>".
  [[noreturn]] void RaiseAssignError(const TZqPersistent* Source) const;
};

// An owning list of persistent objects of one item class (or its descendants).
class TZqPersistentObjectList {
 public:
  TZqPersistentObjectList() = default;
  virtual ~TZqPersistentObjectList() = default;
  TZqPersistentObjectList(const TZqPersistentObjectList&) = delete;
  TZqPersistentObjectList& operator=(const TZqPersistentObjectList&) = delete;

  // The class the items must be; descendants override it.
  virtual const TZqPersistentClass& GetItemClassType() const;

  // Appends Item after checking its class (seInvalidObjectClass; null: seInvalidInputArgs);
  // returns its index.
  int32_t Add(std::unique_ptr<TZqPersistent> Item);
  void Clear();
  void Delete(int32_t Index);
  // Frees Item when it is in the list; returns its former index or -1.
  int32_t Remove(const TZqPersistent* Item);
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TZqPersistent* GetItem(int32_t Index) const;
  // Replaces (and frees) the item at Index after the same class check as Add.
  void SetItem(int32_t Index, std::unique_ptr<TZqPersistent> Item);
  int32_t IndexOf(const TZqPersistent* Item) const;
  // Clear, then a clone of every item of Source.
  void Assign(const TZqPersistentObjectList& Source);

 protected:
  // Raises the plain Exception "List index out of bounds (Index)" outside 0 .. Count-1.
  size_t CheckIndex(int32_t Index) const;

 private:
  void CheckItem(const TZqPersistent* Item) const;
  std::vector<std::unique_ptr<TZqPersistent>> FItems;
};

// An item of a TZqCollection with a text form.
class TZqCollectionItem : public TCollectionItem {
 public:
  explicit TZqCollectionItem(TCollection* Collection) : TCollectionItem(Collection) {}
  const char* ClassName() const noexcept override { return "TZqCollectionItem"; }
  virtual std::string GetAsString() const = 0;
  virtual void SetAsString(std::string_view Value) = 0;
};

// A collection of TZqCollectionItem descendants owned by another object. Its text is the item
// texts joined by ","; setting it replaces the items by one per trimmed, non-empty piece.
class TZqCollection : public TCollection {
 public:
  TZqCollection(TPersistent* AOwner, const TCollectionItemClass& ItemClass)
      : TCollection(ItemClass), FOwner(AOwner) {}
  const char* ClassName() const noexcept override { return "TZqCollection"; }

  TPersistent* GetOwner() const { return FOwner; }
  std::string GetAsString() const;
  void SetAsString(std::string_view Value);

 private:
  TPersistent* FOwner;
};

// A part of a stream: the stream (not owned), the first position and the byte count.
struct TZqStreamInfo {
  TStream* Stream = nullptr;
  int64_t Position = 0;
  int64_t Count = 0;

  TZqStreamInfo() = default;
  TZqStreamInfo(TStream* AStream, int64_t APosition, int64_t ACount)
      : Stream(AStream), Position(APosition), Count(ACount) {}
  void Init() { *this = TZqStreamInfo(); }
  // Copies Source; null raises seInvalidInputArgs.
  void Assign(const TZqStreamInfo* Source);
  void AssignRecord(const TZqStreamInfo& Source) { *this = Source; }
};

// ---- Asynchronous results ----

// The state of an asynchronous operation, shared by its starter and its completer.
class IZqAsyncResult {
 public:
  virtual ~IZqAsyncResult() = default;
  virtual void* AsyncState() const = 0;
  // An event set once the operation completed.
  virtual TEvent& AsyncWaitHandle() = 0;
  virtual bool IsCompleted() const = 0;
};

using AsyncCallback = std::function<void(const std::shared_ptr<IZqAsyncResult>& Result)>;

// ---- Routines ----

// The local time as whole seconds since 1970-01-01 (UTC seconds plus the zone offset).
int64_t GetLocalUnixTime();
// The local time-zone offset in days (seconds / 86400).
double GetLocalTimeZoneOffset();
// Appends to List the non-empty pieces of Text between Delimiter characters; with Trim each
// piece first loses leading and trailing tab, line feed, carriage return and space.
void SplitText(std::vector<std::string>& List, std::string_view Text, char Delimiter, bool Trim);
// Wildcard match: '*' any run of characters (also none), '?' exactly one; ASCII letters
// compare without case. Linear in the text length times the mask's star count at most.
bool TextMatchesMask(std::string_view Text, std::string_view Mask);

}  // namespace tvx
