// X.509 value objects: object and algorithm identifiers, RSASSA-PSS and RSAES-OAEP parameters,
// attributes, relative and distinguished names, general names, and the certificate and CRL
// extensions with their display texts. Plain objects: one thread at a time, owners free.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/QVFunctionsHex.h"
#include "core/RtlDateTime.h"
#include "transport/asn1/ZqASN1.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

// Models the parts of certificates and CRLs as objects that load from parsed ASN.1 or DER, and in
// part encode themselves again. Names nest: attributes form relative names, these form a
// distinguished name, and a general name can hold one. Lists own their elements and hand out
// borrowed pointers. An extension is created through its class object, which builds the instance
// and then calls Init, and Init reaches the DecodeValue of the concrete class. Decoded fields are
// public and are not tied to the raw bytes they came from.
enum class TZqPaddingMode : uint8_t { pmPKCS1, pmPKCS2, pmOAEP, pmPSS, pmNone };

// MGF1, the mask generation function a new TZqOAEPParams starts with.
inline constexpr std::string_view cZqMGF1OId = "1.2.840.113549.1.1.8";

// ---- Parameters ----

// RSASSA-PSS-params (RFC 4055): only members that differ from the defaults are written.
class TZqPSSParams {
 public:
  // The fields have no initialisers of their own, so a field added here must also be set in
  // SetDefaults or it starts indeterminate.
  TZqPSSParams() { SetDefaults(); }
  void SetDefaults();
  void Assign(const TZqPSSParams* Source);
  void Decode(std::span<const uint8_t> Data);
  void Encode(TBytes& Data) const;

  TZqHashAlgorithm HashAlgorithm;
  std::string MGFAlgorithm;
  TZqHashAlgorithm MGFHashAlgorithm;
  int32_t SaltLength;
  int32_t TrailerField;  // 0: not present
};

// RSAES-OAEP-params (RFC 8017); the label is always empty, its digest cached.
class TZqOAEPParams {
 public:
  void Assign(const TZqOAEPParams* Source);
  TZqHashAlgorithm GetHashAlgorithm() const { return FHashAlgorithm; }
  // The hash is private, unlike the other parameters, because the cached FLabelHash is valid for
  // one algorithm only.
  void SetHashAlgorithm(TZqHashAlgorithm Value);
  // Not const, because the call may have to fill the cache first.
  void GetLabelHash(TBytes& Hash);
  void Decode(std::span<const uint8_t> Data);
  void Encode(TBytes& Data) const;

  std::string MGFAlgorithm{cZqMGF1OId};
  TZqHashAlgorithm MGFHashAlgorithm = TZqHashAlgorithm::haSHA1;

 private:
  TZqHashAlgorithm FHashAlgorithm = TZqHashAlgorithm::haSHA1;
  // Digest of the empty label under FHashAlgorithm; 20 bytes for the initial SHA-1.
  TBytes FLabelHash;
};

// ---- Object identifiers ----

class TZqOId : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqOId";
  using TNotify = std::function<void(TZqOId& Sender)>;

  TZqOId() = default;
  // OnChanging and OnChange are still empty while this runs, so no listener hears of the first
  // value.
  explicit TZqOId(std::string_view AValue) { SetValue(AValue); }
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  // Refers to the member itself, so a caller that needs the old text after a SetValue must copy it
  // first.
  const std::string& GetValue() const { return FValue; }
  void SetValue(std::string_view AValue);
  // The display name, or the dotted value when the table has none.
  const std::string& GetFriendlyName() const;
  void SetFriendlyName(std::string_view Name);
  bool GetReadOnly() const { return FReadOnly; }
  // Sets the flag without any check, so an owner can unlock the object, change it and lock it
  // again.
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  void CheckReadOnly() const;

  // Empty when nobody listens. Calling an empty std::function throws, so test it before the call.
  TNotify OnChanging;
  // Lives until it is replaced or the object is destroyed; whatever the function captures by
  // reference must last as long.
  TNotify OnChange;

 private:
  std::string FValue;
  std::string FFriendlyName;
  bool FReadOnly = false;
};

class TZqOIds : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  // The cast is not checked at run time. It relies on the list holding nothing but the class
  // GetItemClassType names. The pointer stays the list's.
  TZqOId* GetOId(int32_t Index) const { return static_cast<TZqOId*>(GetItem(Index)); }
  // The list takes the new object over; the caller's pointer is empty after the move.
  void SetOId(int32_t Index, std::unique_ptr<TZqOId> Value) { SetItem(Index, std::move(Value)); }
};

// AlgorithmIdentifier: the OID and the parameters' complete DER (empty when absent).
class TZqASN1AlgorithmIdentifier : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqASN1AlgorithmIdentifier";

  TZqASN1AlgorithmIdentifier() = default;
  const char* ClassName() const noexcept override { return StaticClassName; }
  // Always the plain class, also for descendants.
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;
  // Hook for descendants that keep values derived from the OID. The plain class derives none, so
  // it does nothing here.
  virtual void AlgorithmChanged() {}

  // Const access, so that the OID and its parameters are changed through this class and not behind
  // its back.
  const TZqOId& GetAlgorithm() const { return FAlgorithm; }
  void SetAlgorithm(const TZqOId& Value);
  // An explicit NULL is the two bytes 05 00 and therefore differs from absent parameters, which
  // are empty.
  const TBytes& GetParameters() const { return FParameters; }
  void SetParameters(std::span<const uint8_t> Value);
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  void CheckReadOnly() const;
  void Clear();
  void SetRSAEncryption();
  // Reads an AlgorithmIdentifier lexem, also into a locked object (relocked afterwards).
  void Load(TZqLexemInfo* Lexem);

 protected:
  TZqOId FAlgorithm;
  TBytes FParameters;
  // FAlgorithm carries a lock flag of its own, so code that changes the lock has two flags to keep
  // in step.
  bool FReadOnly = false;
};

class TZqASN1AlgorithmIdentifiers : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqASN1AlgorithmIdentifier* GetAlgorithm(int32_t Index) const {
    return static_cast<TZqASN1AlgorithmIdentifier*>(GetItem(Index));
  }
  void SetAlgorithm(int32_t Index, std::unique_ptr<TZqASN1AlgorithmIdentifier> Value) {
    SetItem(Index, std::move(Value));
  }
};

// A signature AlgorithmIdentifier: hash, padding and PSS parameters follow its OID.
class TZqSignatureAlgorithmIdentifier : public TZqASN1AlgorithmIdentifier {
 public:
  // Clone is inherited and yields the plain class. A clone therefore has no HashAlgorithm, Padding
  // or PSSParams and must not be cast to this type.
  static constexpr const char* StaticClassName = "TZqSignatureAlgorithmIdentifier";
  const char* ClassName() const noexcept override { return StaticClassName; }
  // The fields below are results of this method, so a value written to them by hand may be
  // replaced when the algorithm changes.
  void AlgorithmChanged() override;

  TZqHashAlgorithm HashAlgorithm = TZqHashAlgorithm::haNone;
  TZqPaddingMode Padding = TZqPaddingMode::pmPKCS1;
  // Allocated with the object, so it exists for other paddings too and says nothing by its
  // presence; Padding tells whether it applies. Holding a unique_ptr also makes the class
  // non-copyable.
  std::unique_ptr<TZqPSSParams> PSSParams = std::make_unique<TZqPSSParams>();
};

// ---- Attributes and names ----

// One attribute value: type OID, ASN.1 type of the value and its content octets.
class TZqASN1Attribute : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqASN1Attribute";

  TZqASN1Attribute() = default;
  // AData is the content alone. A complete element passed here would get a second tag and length
  // from EncodeValue.
  TZqASN1Attribute(std::string_view AOId, std::span<const uint8_t> AData,
                   TZqASN1DataType ADataType);
  // Data is Text encoded as a value of ADataType.
  TZqASN1Attribute(std::string_view AOId, std::string_view Text, TZqASN1DataType ADataType);
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  void SetOId(const TZqOId& Value) { OId.Assign(&Value); }
  // Same type and the same bytes; the OIDs are not compared.
  bool Equals(const TZqASN1Attribute& Other) const;
  // The bare AttributeTypeAndValue members.
  void Encode(TBytes& Data) const;
  void GetValueText(std::string& Text) const;
  std::string GetValueText() const;
  // The value element: universal tag of DataType, length, Data.
  TBytes EncodeValue() const;

  TZqOId OId;
  // EncodeValue takes the tag from here, so set it together with Data.
  TZqASN1DataType DataType = dtAny;
  // For the PrintableString "US" this holds 55 53, and EncodeValue gives 13 02 55 53.
  TBytes Data;
};

class TZqASN1Attributes : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqASN1Attribute* GetAttribute(int32_t Index) const {
    return static_cast<TZqASN1Attribute*>(GetItem(Index));
  }
  void SetAttribute(int32_t Index, std::unique_ptr<TZqASN1Attribute> Value);
};

// A PKCS#7/CMS Attribute: a type with a set of values.
class TZqPKCS7Attribute : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqPKCS7Attribute";
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  void Load(TZqLexemInfo* Lexem);
  void Encode(TBytes& Data) const;
  // Takes ownership of a finished attribute; the two overloads below start from content octets or
  // from text.
  void AddValue(std::unique_ptr<TZqASN1Attribute> Value);
  void AddValue(std::span<const uint8_t> AData, TZqASN1DataType ADataType);
  void AddValue(std::string_view Text, TZqASN1DataType ADataType);
  // Removes the values only; OId stays, so the attribute can be filled again.
  void Clear() { Values.Clear(); }
  void Delete(int32_t Index) { Values.Delete(Index); }
  int32_t GetCount() const { return Values.GetCount(); }
  // Borrowed from Values: the pointer is dead once that value is deleted, replaced or cleared.
  TZqASN1Attribute* GetValue(int32_t Index) const { return Values.GetAttribute(Index); }
  void SetValue(int32_t Index, std::unique_ptr<TZqASN1Attribute> Value) {
    Values.SetAttribute(Index, std::move(Value));
  }
  void SetOId(const TZqOId& Value) { OId.Assign(&Value); }

  TZqOId OId;
  TZqASN1Attributes Values;
};

class TZqPKCS7Attributes : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  // The template of the whole list; descendants change the outer tag.
  virtual TZqASN1Description GetDescription() const { return asn1_ATTRIBUTES_DESC; }
  // Like the other typed getters, an unchecked cast that leaves ownership with the list.
  TZqPKCS7Attribute* GetAttribute(int32_t Index) const {
    return static_cast<TZqPKCS7Attribute*>(GetItem(Index));
  }
  void SetAttribute(int32_t Index, std::unique_ptr<TZqPKCS7Attribute> Value);
  void Load(TZqLexemInfo* Lexem);
  void Encode(TBytes& Data) const;
};

// One level of a distinguished name, normally with a single attribute. CN=www+OU=web is one level
// with two; they form a set, which is why Equals ignores their order.
class TZqRelativeDistinguishedName : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqRelativeDistinguishedName";
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  void Load(TZqLexemInfo* Lexem);
  void Encode(TBytes& Data) const;
  // The attribute belongs to this name from here on.
  int32_t Add(std::unique_ptr<TZqASN1Attribute> Attribute) {
    return Attributes.Add(std::move(Attribute));
  }
  void AddValue(std::string_view AOId, std::string_view Text, TZqASN1DataType ADataType);
  void Clear() { Attributes.Clear(); }
  void Delete(int32_t Index) { Attributes.Delete(Index); }
  int32_t GetCount() const { return Attributes.GetCount(); }
  TZqASN1Attribute* GetAttribute(int32_t Index) const { return Attributes.GetAttribute(Index); }
  // First attribute whose dotted OID or display name equals Key ignoring case; -1.
  int32_t IndexOfOId(std::string_view Key) const;
  void Remove(std::string_view Key);
  std::string GetAttributeName(int32_t Index) const;
  std::string GetValue(int32_t Index) const;
  std::string GetValueByOId(std::string_view Key) const;
  // Same count and a one-to-one match of attributes by OID and value, in any order.
  bool Equals(const TZqRelativeDistinguishedName* Other) const;
  std::string GetText() const;

  // Public, so code can also change the list directly; the methods above are shortcuts to it and
  // keep no state beside it.
  TZqASN1Attributes Attributes;
};

// An ordered sequence of levels, where order counts in comparison. It keeps its own vector instead
// of deriving from the object list, so copying and index handling are its own work.
class TZqDistinguishedName : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqDistinguishedName";
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  void Load(TZqLexemInfo* Lexem);
  // Bytes that are well formed but no Name leave the name as it was, silently.
  void Decode(std::span<const uint8_t> Data, int64_t Offset, int64_t Count);
  // Covers the whole span, so bytes after the name belong to the input as well; use the form with
  // Offset and Count for a name inside a larger buffer.
  void Decode(std::span<const uint8_t> Data) { Decode(Data, 0, static_cast<int64_t>(Data.size())); }
  void Encode(TBytes& Data) const;
  // Takes the level over as the new owner.
  int32_t Add(std::unique_ptr<TZqRelativeDistinguishedName> RDN);
  void AddValue(std::string_view AOId, std::string_view Text, TZqASN1DataType ADataType);
  // Destroys the levels, and with them what earlier GetRDN calls pointed to.
  void Clear() { FRDNs.clear(); }
  void Delete(int32_t Index);
  TZqRelativeDistinguishedName* GetRDN(int32_t Index) const;
  // Counts levels, not attributes, and bounds the index of GetRDN and Delete only.
  int32_t GetCount() const { return static_cast<int32_t>(FRDNs.size()); }
  // Differs from GetCount when a level has several attributes: levels with one and two attributes
  // give 3 here and 2 there, with flat indexes 0 to 2.
  int32_t GetAttributeCount() const;
  // Flat index over all RDNs' attributes; -1.
  int32_t IndexOfOId(std::string_view Key) const;
  // Takes a flat index, not a level. With levels of one and two attributes, index 2 means the
  // second attribute of level 1.
  std::string GetAttributeName(int32_t FlatIndex) const;
  std::string GetValue(int32_t FlatIndex) const;
  std::string GetValueByOId(std::string_view Key) const;
  // Same RDNs in the same order.
  bool Equals(const TZqDistinguishedName* Other) const;
  // RDN texts in DER order joined by "; ".
  std::string GetText() const;

 private:
  // Translates a flat index into a level and a place within it. It returns a reference, so it has
  // no value for "not found" and the index must lie below GetAttributeCount.
  const TZqASN1Attribute& AttributeAt(int32_t FlatIndex) const;
  // The vector holds pointers, so the levels keep their addresses when it grows, and a pointer
  // from GetRDN survives an Add.
  std::vector<std::unique_ptr<TZqRelativeDistinguishedName>> FRDNs;
};

class TZqDistinguishedNameList : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqDistinguishedName* GetName(int32_t Index) const {
    return static_cast<TZqDistinguishedName*>(GetItem(Index));
  }
  void SetName(int32_t Index, std::unique_ptr<TZqDistinguishedName> Value);
};

// ---- General names ----

class TZqGeneralName : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqGeneralName";
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  // Copies the contents; Value here is the parameter and hides the member of the same name.
  void SetDirectoryName(const TZqDistinguishedName& Value) { DirectoryName.Assign(&Value); }
  // Lexem: the alternative the GeneralName CHOICE selected.
  void Load(TZqLexemInfo* Lexem);
  // Directory names by name; any other pair by value ignoring case, whatever the kinds.
  bool Equals(const TZqGeneralName* Other) const;
  bool EqualsDirectoryName(const TZqDistinguishedName* Name) const;
  std::string GetText() const;

  std::string NameType;
  // Text of the name for kinds other than directory names; this is what Equals compares for them.
  std::string Value;
  // Held by value, so every general name has one, also when its kind is another; NameType has to
  // be looked at before this is used.
  TZqDistinguishedName DirectoryName;
};

class TZqGeneralNames : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqGeneralName* GetName(int32_t Index) const {
    return static_cast<TZqGeneralName*>(GetItem(Index));
  }
  void SetName(int32_t Index, std::unique_ptr<TZqGeneralName> Value);
  // The result still belongs to the list.
  TZqGeneralName* FindByType(std::string_view Kind) const;
  // Appends one name per element of a GeneralNames lexem (nothing for an absent one).
  void Load(TZqLexemInfo* Lexem);
  bool Equals(const TZqGeneralNames* Other) const;
  bool ContainsDirectoryName(const TZqDistinguishedName* Name) const;
  std::string GetText() const;
};

// ---- Extensions ----

class TZqCertificateExtension;

// The class of an extension: creates an instance and tells classes apart exactly.
struct TZqCertificateExtensionClass {
  // Callers hold these objects through the base type, so the destructor is virtual.
  virtual ~TZqCertificateExtensionClass() = default;
  virtual const char* ClassName() const = 0;
  // A new, decoded extension; a value that does not decode raises and nothing is kept.
  virtual std::unique_ptr<TZqCertificateExtension> Create(std::string_view OId, bool Critical,
                                                          std::span<const uint8_t> Value) const = 0;
};

// T must derive from TZqCertificateExtension and offer a default constructor, Init and
// StaticClassName. It is named inside T's own member functions, where T already counts as
// complete.
template <typename T>
struct TZqCertificateExtensionClassOf final : TZqCertificateExtensionClass {
  // A descendant that declares no StaticClassName of its own would report its parent's here.
  const char* ClassName() const override { return T::StaticClassName; }
  std::unique_ptr<TZqCertificateExtension> Create(std::string_view OId, bool Critical,
                                                  std::span<const uint8_t> Value) const override {
    auto e = std::make_unique<T>();
    // Init runs after construction because it calls the virtual DecodeValue, which a base
    // constructor could not direct to T. If decoding raises, the unique_ptr frees the object.
    e->Init(OId, Critical, Value);
    return e;
  }
  static const TZqCertificateExtensionClassOf& Instance() {
    // One object per T, so its address can stand for the class. It is created at first use, which
    // avoids depending on the initialisation order of source files.
    static const TZqCertificateExtensionClassOf instance;
    return instance;
  }
};

// Declares the class object and name of an extension class.
#define TVX_ZQ_EXTENSION_CLASS(Name)                                          \
  static constexpr const char* StaticClassName = #Name;                       \
  const char* ClassName() const noexcept override { return StaticClassName; } \
  static const TZqCertificateExtensionClass& StaticClass() {                  \
    return TZqCertificateExtensionClassOf<Name>::Instance();                  \
  }                                                                           \
  const TZqCertificateExtensionClass& GetClass() const override { return StaticClass(); }

// An extension as read: extnID, critical flag and the DER of its value. Subclasses decode the
// value; the base keeps it as it is.
class TZqCertificateExtension : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqCertificateExtension";
  const char* ClassName() const noexcept override { return StaticClassName; }
  static const TZqCertificateExtensionClass& StaticClass() {
    return TZqCertificateExtensionClassOf<TZqCertificateExtension>::Instance();
  }
  // First declared here, so this class spells out its members instead of using the macro, whose
  // GetClass is an override. Through a base pointer this gives the object's real class, while
  // StaticClass gives the class it is called on.
  virtual const TZqCertificateExtensionClass& GetClass() const { return StaticClass(); }

  // OId, Critical and ExtnValue set, then DecodeValue of the object's class.
  void Init(std::string_view AOId, bool ACritical, std::span<const uint8_t> AValue);
  // A new object of this object's class, decoded again.
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;
  // An extension without a class of its own ends here and loads whatever its bytes are.
  virtual void DecodeValue(std::span<const uint8_t> Value) { (void)Value; }
  // Base: the value as lower-case hexadecimal.
  virtual std::string GetValueText() const;

  TZqOId OId;
  bool Critical = false;
  // Only decoding carries these bytes into the fields of a subclass, so assigning them directly
  // leaves those fields stale. Clone decodes again, so a field changed by hand is not carried into
  // the copy.
  TBytes ExtnValue;
};

class TZqExtensions : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  // One object per element, the class chosen by extnID; a known extension whose value does
  // not decode stops the load with its error.
  void Load(TZqLexemInfo* Lexem);
  // The first extension of exactly that class (descendants do not count).
  TZqCertificateExtension* FindExtensionByClass(const TZqCertificateExtensionClass& Class) const;
  // Typed as the base class; compare GetClass before casting further down.
  TZqCertificateExtension* GetExtension(int32_t Index) const {
    return static_cast<TZqCertificateExtension*>(GetItem(Index));
  }
  void SetExtension(int32_t Index, std::unique_ptr<TZqCertificateExtension> Value) {
    SetItem(Index, std::move(Value));
  }
};

class TZqCertBasicConstraintsExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertBasicConstraintsExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // DER leaves out a FALSE, so the empty sequence 30 00 means false and the initial value has to
  // be false too.
  bool IsCA = false;
  // Tells a limit of 0, which allows no further intermediate CA below, from no limit at all.
  bool HasPathLenConstraint = false;
  // Has a meaning only while HasPathLenConstraint is true.
  int32_t PathLenConstraint = 0;
};

// The values equal the bit numbers of KeyUsage in RFC 5280, where bit 0 is the highest bit of the
// first octet. An octet of 06 has bits 5 and 6 set, which are kfKeyCertSign and kfCRLSign. The
// display names follow this order too.
enum TZqKeyUsageFlag : uint8_t {
  kfDigitalSignature,
  kfNonRepudiation,
  kfKeyEncipherment,
  kfDataEncipherment,
  kfKeyAgreement,
  kfKeyCertSign,
  kfCRLSign,
  kfEncipherOnly,
  // Bit 8 is the first bit of a second octet, so a value with this flag needs two data octets.
  kfDecipherOnly
};
using TZqKeyUsageFlags = TZqSet<TZqKeyUsageFlag>;

class TZqCertKeyUsageExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertKeyUsageExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  TZqKeyUsageFlags KeyUsage;
};

class TZqCertExtendedKeyUsageExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertExtendedKeyUsageExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // A list of identifiers, not a set of flags, because anyone may define further purposes.
  TZqOIds Usages;
};

class TZqCertSubjectKeyIdExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertSubjectKeyIdExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  // The identifier is already kept as text, so it needs no formatting.
  std::string GetValueText() const override { return KeyIdentifier; }

  std::string KeyIdentifier;
};

class TZqCertAuthorityKeyIdExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertAuthorityKeyIdExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // RFC 5280 makes all three parts optional, so any of them may be empty after a successful
  // decode.
  std::string KeyIdentifier;
  // Kept as text, since serial numbers may have up to 20 octets and would not fit a 64-bit
  // integer.
  std::string SerialNumber;
  // Belongs with SerialNumber: together they name the one certificate of the issuer that holds the
  // key.
  TZqGeneralNames Issuer;
};

// Covers both standard qualifier kinds in one record. A CPS pointer uses CPSuri, a user notice
// uses Organization and ExplicitText; QualifierId tells which.
struct TZqQualifier {
  std::string QualifierId;
  std::string CPSuri;
  std::string Organization;
  std::string ExplicitText;
};

class TZqPolicy : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqPolicy";
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  // A plain string, not a TZqOId as in the policy mappings, so it has no display name, lock or
  // notification of its own.
  std::string PolicyIdentifier;
  // Plain values without pointers, so copying the vector copies everything.
  std::vector<TZqQualifier> Qualifiers;
};

class TZqPolicyList : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqPolicy* GetPolicy(int32_t Index) const { return static_cast<TZqPolicy*>(GetItem(Index)); }
  void SetPolicy(int32_t Index, std::unique_ptr<TZqPolicy> Value);
};

class TZqCertPoliciesExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertPoliciesExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // Each policy carries its own qualifiers, so a certificate with two policies gives two elements
  // here.
  TZqPolicyList Policies;
};

class TZqPolicyMapping : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqPolicyMapping";
  TZqPolicyMapping() = default;
  // Both arguments have the same type, so a swapped pair compiles and reverses the mapping: the
  // issuer's policy comes first.
  TZqPolicyMapping(std::string_view AIssuerDomainPolicy, std::string_view ASubjectDomainPolicy)
      : IssuerDomainPolicy(AIssuerDomainPolicy), SubjectDomainPolicy(ASubjectDomainPolicy) {}
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  // The pair says that the issuing CA regards its own policy as equivalent to the subject CA's.
  TZqOId IssuerDomainPolicy;
  TZqOId SubjectDomainPolicy;
};

class TZqPolicyMappingList : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqPolicyMapping* GetMapping(int32_t Index) const {
    return static_cast<TZqPolicyMapping*>(GetItem(Index));
  }
  void SetMapping(int32_t Index, std::unique_ptr<TZqPolicyMapping> Value);
};

class TZqCertPolicyMappingsExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertPolicyMappingsExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  TZqPolicyMappingList PolicyMappings;
};

// Subject and issuer alternative names have the same syntax, so decoding and text live here and
// the two classes below add only their identity.
class TZqCertAlternativeNameExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertAlternativeNameExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override { return Names.GetText(); }

  TZqGeneralNames Names;
};

// Has its own class object, so a search for the subject's names does not return the issuer's, and
// a search for the common parent finds neither.
class TZqCertSubjectAlternativeNameExtension : public TZqCertAlternativeNameExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertSubjectAlternativeNameExtension)
};

class TZqCertIssuerAlternativeNameExtension : public TZqCertAlternativeNameExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertIssuerAlternativeNameExtension)
};

class TZqCertSubjectDirectoryAttributesExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertSubjectDirectoryAttributesExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // Uses the PKCS#7 list because the attributes have the same form here, a type with a set of
  // values.
  TZqPKCS7Attributes Attributes;
};

// ---- Distribution points, access descriptions, CRL extensions, SCTs ----

enum TZqCRLReason : uint8_t {
  // These values are neither the bit numbers nor the codes of RFC 5280, so never cast between
  // them. crPrivilegeWithdrawn is 6 here, bit 7 in ReasonFlags and code 9 in a CRL entry.
  // ReasonFlags starts with an unused bit, so its bits lie one above these values.
  crKeyCompromise,
  crCACompromise,
  crAffiliationChanged,
  crSuperseded,
  crCessationOfOperation,
  crCertificateHold,
  crPrivilegeWithdrawn,
  crAACompromise,
  // This and crUnspecified are reasons of a single CRL entry only; ReasonFlags has no bit for
  // them.
  crRemoveFromCRL,
  crUnspecified
};
using TZqCRLReasons = TZqSet<TZqCRLReason>;

class TZqCRLDistributionPoint : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqCRLDistributionPoint";
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  // ReasonFlags of a BIT STRING lexem (empty when absent or without data octets).
  static void DecodeReasons(TZqLexemInfo* Lexem, TZqCRLReasons& Reasons);
  // Static, so it can also serve a set kept outside a distribution point, such as OnlySomeReasons.
  static void ReasonsToText(std::string& Text, TZqCRLReasons Reasons);

  TZqGeneralNames DistributionPointName;
  // Empty when the field is absent, which by RFC 5280 means the CRL covers all reasons, not none.
  TZqCRLReasons Reasons;
  // Filled when another party than the certificate's issuer signs the CRL; otherwise empty.
  TZqGeneralNames CRLIssuer;
};

class TZqCRLDistributionPointList : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqCRLDistributionPoint* GetPoint(int32_t Index) const {
    return static_cast<TZqCRLDistributionPoint*>(GetItem(Index));
  }
  void SetPoint(int32_t Index, std::unique_ptr<TZqCRLDistributionPoint> Value);
};

class TZqCertCRLDistributionPointsExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertCRLDistributionPointsExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  TZqCRLDistributionPointList DistributionPoints;
};

// Has the syntax of its parent and inherits the decoding. Its own class keeps the places of delta
// CRLs apart from those of full CRLs when an extension is searched by class.
class TZqCertFreshestCRLExtension : public TZqCertCRLDistributionPointsExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertFreshestCRLExtension)
};

class TZqInfoAccess : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqInfoAccess";
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;

  // Says what the location is for, such as an OCSP responder or the issuer's certificate.
  TZqOId AccessMethod;
  TZqGeneralName AccessLocation;
};

class TZqInfoAccessList : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqInfoAccess* GetInfoAccess(int32_t Index) const {
    return static_cast<TZqInfoAccess*>(GetItem(Index));
  }
  void SetInfoAccess(int32_t Index, std::unique_ptr<TZqInfoAccess> Value);
};

class TZqCertAuthorityInfoAccessExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertAuthorityInfoAccessExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // Also filled by the subject variant below, which inherits it.
  TZqInfoAccessList AccessDescriptions;

 protected:
  // Decoding shared with the subject variant. The caller passes what differs, the template and the
  // name of the member to look up in it.
  void DecodeAccess(std::span<const uint8_t> Value, TZqASN1Description Description,
                    std::string_view Member);
  // Text shared in the same way; only the title differs.
  std::string AccessText(std::string_view Title) const;
};

// Overrides both methods, though the syntax matches its parent's, because template and title are
// its own.
class TZqCertSubjectInfoAccessExtension : public TZqCertAuthorityInfoAccessExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertSubjectInfoAccessExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;
};

class TZqCRLNumberExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCRLNumberExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // Text for the same reason as a serial number: RFC 5280 allows up to 20 octets.
  std::string CRLNumber;
};

class TZqCRLDeltaIndicatorExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCRLDeltaIndicatorExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // Number of the complete CRL this delta builds on, to be compared with that CRL's CRLNumber.
  std::string BaseCRLNumber;
};

class TZqCRLIssuingDistributionPointExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCRLIssuingDistributionPointExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  TZqGeneralNames DistributionPointName;
  // Empty means no restriction by reason.
  TZqCRLReasons OnlySomeReasons;
  // When true, the CRL may list certificates of other issuers, and its entries name them through
  // TZqCRLCertificateIssuerExtension.
  bool IndirectCRL = false;
  // RFC 5280 allows at most one of this flag and the two below to be true. DER omits a FALSE, so
  // all four flags start false.
  bool OnlyContainsUserCerts = false;
  bool OnlyContainsCACerts = false;
  bool OnlyContainsAttributeCerts = false;
};

class TZqCRLReasonCodeExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCRLReasonCodeExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // One reason, not a set. The encoded number is a CRLReason code and differs from the
  // enumeration's value, so it needs translating.
  TZqCRLReason Reason = crUnspecified;
};

class TZqCRLInvalidityDateExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCRLInvalidityDateExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // When the key is thought to have become unfit, which may lie before the revocation date of the
  // entry.
  TDateTime InvalidityDate = 0;
};

class TZqCRLCertificateIssuerExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCRLCertificateIssuerExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override;

  // By RFC 5280 this issuer also holds for the following entries until one brings its own, so a
  // reader has to carry it forward.
  TZqGeneralNames Names;
};

class TZqSignedCertificateTimestamp : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqSignedCertificateTimestamp";
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;
  std::string GetText() const;

  // Version 1 of RFC 6962 is encoded as 0, so 0 is a real version and not a sign of a missing one.
  uint8_t Version = 0;
  // Identifies the log by the SHA-256 digest of its public key, 32 bytes.
  TBytes LogID;
  // The encoded value counts milliseconds since 1970 in UTC, so the same timestamp gives different
  // values here in different time zones.
  TDateTime Timestamp = 0;  // local time
  TZqHashAlgorithm HashAlgorithm = TZqHashAlgorithm::haNone;
  // Only an initial value, since the field needs some member of the enumeration; it means nothing
  // before a decode.
  TZqAsymmetricAlgorithm SignatureAlgorithm = TZqAsymmetricAlgorithm::aaDSA;
  TBytes Signature;
};

class TZqSignedCertificateTimestampList : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqSignedCertificateTimestamp* GetTimestamp(int32_t Index) const {
    return static_cast<TZqSignedCertificateTimestamp*>(GetItem(Index));
  }
  void SetTimestamp(int32_t Index, std::unique_ptr<TZqSignedCertificateTimestamp> Value);
  std::string GetText() const;
};

// Unlike the other extensions, the DER holds just an OCTET STRING, and the list inside it is in
// TLS encoding with length prefixes.
class TZqCertSignedCertificateTimestampListExtension : public TZqCertificateExtension {
 public:
  TVX_ZQ_EXTENSION_CLASS(TZqCertSignedCertificateTimestampListExtension)
  void DecodeValue(std::span<const uint8_t> Value) override;
  std::string GetValueText() const override { return Timestamps.GetText(); }

  TZqSignedCertificateTimestampList Timestamps;
};

// ---- Class methods ----

struct TZqASNUtils {
  // These methods forward to the object's own and add no checks or state, so the rules of the
  // target apply unchanged.
  static void SetOIdReadOnly(TZqOId& OId, bool Value) { OId.SetReadOnly(Value); }
  static void SetAlgorithmIdentifierReadOnly(TZqASN1AlgorithmIdentifier& Identifier, bool Value) {
    Identifier.SetReadOnly(Value);
  }
  // Replaces the listener that was there, as an object has room for one; an empty function removes
  // it.
  static void SetOIdOnChanging(TZqOId& OId, TZqOId::TNotify Notification) {
    OId.OnChanging = std::move(Notification);
  }
  static void SetOIdOnChange(TZqOId& OId, TZqOId::TNotify Notification) {
    OId.OnChange = std::move(Notification);
  }
  static void ReadAlgorithmIdentifier(TZqASN1AlgorithmIdentifier& Identifier, TZqLexemInfo* Lexem) {
    Identifier.Load(Lexem);
  }
  static void ReadDistinguishedName(TZqDistinguishedName& Name, TZqLexemInfo* Lexem) {
    Name.Load(Lexem);
  }
  static void ReadPKCS7Attributes(TZqPKCS7Attributes& List, TZqLexemInfo* Lexem) {
    List.Load(Lexem);
  }
  static void ReadExtensions(TZqExtensions& List, TZqLexemInfo* Lexem) { List.Load(Lexem); }
};

// Display names of key usage flags and CRL reasons, in enumeration order.
std::string_view ZqKeyUsageFlagName(TZqKeyUsageFlag Flag);
// Takes the enumeration's value, not the code from a CRL entry: code 1 is crKeyCompromise, whose
// value here is 0.
std::string_view ZqCRLReasonName(TZqCRLReason Reason);

}  // namespace tvx
