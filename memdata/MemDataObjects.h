// Structured object types: attributes, attribute paths and structured values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include "core/QVTypes.h"
#include "memdata/MemDataShared.h"

namespace tvx {

class TObjectType;

// One attribute of an object type.
class TAttribute {
 public:
  TAttribute() = default;
  virtual ~TAttribute();
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;

  virtual void GetName(std::string& AName) const { AName = Name; }
  virtual void Changed() {}

  TObjectType* GetObjectType() const noexcept { return FObjectType.Get(); }
  // Counted replace of the attribute's structured type.
  void SetObjectType(TObjectType* Value);

  std::string Name;
  uint16_t DataType = 0;
  uint16_t Length = 0;
  int32_t Size = 0;
  bool Fixed = false;

 private:
  TSharedRef<TObjectType> FObjectType;
};

// One link of a resolved attribute path. Deleting any link deletes the whole chain.
class TAttributeChain {
 public:
  TAttributeChain(TAttribute* AAttribute, TAttributeChain* APrevLink, int32_t AIndex);
  virtual ~TAttributeChain();
  TAttributeChain(const TAttributeChain&) = delete;
  TAttributeChain& operator=(const TAttributeChain&) = delete;

  TAttributeChain* First() noexcept;
  TAttributeChain* Last() noexcept;
  // The path from this link to the last, as A[2].B.
  std::string AsString() const;

  TAttribute* Attribute;
  int32_t Index;
  TAttributeChain* PrevLink;
  TAttributeChain* NextLink = nullptr;
};

// A structured type: its attributes (an array type has one named "ELEMENT").
class TObjectType : public TSharedObject {
 public:
  TObjectType() = default;
  const char* ClassName() const noexcept override { return "TObjectType"; }

  TAttribute* GetAttribute(int32_t Index) const { return FAttributes.Items(Index); }
  int32_t GetAttributeCount() const { return FAttributes.Count(); }
  // Appends an attribute; the type owns it.
  TAttribute* AddAttribute(std::unique_ptr<TAttribute> Attribute);
  TQVObjectList<TAttribute>& Attributes() noexcept { return FAttributes; }

  // Resolves a path such as A.B or A[2].B without case; answers the last link, or nil.
  std::unique_ptr<TAttributeChain> GetAttributeChain(std::string_view Name) const;
  virtual TAttribute* FindAttribute(std::string_view Name) const;
  // FindAttribute, raising "Attribute %s not found".
  TAttribute* AttributeByName(std::string_view Name) const;
  // GetAttributeChain, raising "Attribute %s not found"; answers the first link.
  std::unique_ptr<TAttributeChain> AttributeChainByName(std::string_view Name) const;

  uint16_t DataType = 0;  // fdtObject .. fdtObjectTable
  int32_t Size = 0;       // elements of an array type that the store expands

 protected:
  ~TObjectType() override;

 private:
  TQVObjectList<TAttribute> FAttributes;
};

// A structured value that knows its type. A provider's class reaches the attribute values.
class TDBObject : public TSharedObject {
 public:
  TDBObject() = default;
  const char* ClassName() const noexcept override { return "TDBObject"; }

  TObjectType* GetObjectType() const noexcept { return FObjectType.Get(); }
  virtual void SetObjectType(TObjectType* Value);
  virtual void SetAttributeValue(std::string_view Name, const void* Value, int32_t Len) = 0;
  // The base answers no buffer, blank and native.
  virtual void GetAttributeValue(std::string_view Name, void*& AttrBuf, bool& IsBlank,
                                 bool& NativeBuffer);
  virtual void FreeAttributeValue(std::string_view) {}
  virtual bool GetAttrIsNull(std::string_view) const { return true; }

 protected:
  ~TDBObject() override;

 private:
  TSharedRef<TObjectType> FObjectType;
};

}  // namespace tvx
