// Object types, attributes, attribute chains and structured values.
#include "memdata/MemDataObjects.h"

#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataTypes.h"

namespace tvx {

TAttribute::~TAttribute() = default;

void TAttribute::SetObjectType(TObjectType* Value) {
  FObjectType = TSharedRef<TObjectType>::Share(Value);
}

TAttributeChain::TAttributeChain(TAttribute* AAttribute, TAttributeChain* APrevLink, int32_t AIndex)
    : Attribute(AAttribute), Index(AIndex), PrevLink(APrevLink) {
  if (APrevLink) APrevLink->NextLink = this;
}

TAttributeChain::~TAttributeChain() {
  if (TAttributeChain* prev = PrevLink) {
    PrevLink = nullptr;
    prev->NextLink = nullptr;
    delete prev;
  }
  if (TAttributeChain* next = NextLink) {
    NextLink = nullptr;
    next->PrevLink = nullptr;
    delete next;
  }
}

TAttributeChain* TAttributeChain::First() noexcept {
  TAttributeChain* link = this;
  while (link->PrevLink) link = link->PrevLink;
  return link;
}

TAttributeChain* TAttributeChain::Last() noexcept {
  TAttributeChain* link = this;
  while (link->NextLink) link = link->NextLink;
  return link;
}

std::string TAttributeChain::AsString() const {
  std::string text;
  for (const TAttributeChain* link = this; link; link = link->NextLink) {
    if (link->Index == -1) {
      if (!text.empty()) text += '.';
      if (link->Attribute) text += link->Attribute->Name;
    } else {
      text += '[' + IntToStr(link->Index) + ']';
    }
  }
  return text;
}

TObjectType::~TObjectType() { FAttributes.Clear(); }

TAttribute* TObjectType::AddAttribute(std::unique_ptr<TAttribute> Attribute) {
  TAttribute* raw = Attribute.get();
  FAttributes.Add(std::move(Attribute));
  return raw;
}

namespace {

bool IsStructuredType(uint16_t DataType) {
  return DataType >= fdtObject && DataType <= fdtObjectTable;
}

std::string_view SkipLeadingControls(std::string_view S) {
  size_t i = 0;
  while (i < S.size() && static_cast<unsigned char>(S[i]) <= 32) ++i;
  return S.substr(i);
}

}  // namespace

std::unique_ptr<TAttributeChain> TObjectType::GetAttributeChain(std::string_view Name) const {
  std::unique_ptr<TAttributeChain> chain;  // the last link owns the chain
  const std::string upper = AnsiUpperCase(Name);
  std::string_view s = upper;
  const TObjectType* type = this;
  for (;;) {
    s = SkipLeadingControls(s);
    int32_t index = -1;
    const size_t d = s.find('.');
    const size_t b = s.find('[');
    std::string step;
    if (b == 0) {
      const size_t e = s.find(']');
      if (e == std::string_view::npos) return nullptr;
      int32_t value;
      if (!TryStrToInt(s.substr(1, e - 1), value)) return nullptr;
      index = value;
      size_t rest = e + 1;
      if (rest < s.size() && s[rest] == '.') ++rest;
      step = "ELEMENT";
      s = s.substr(rest);
    } else if (d == std::string_view::npos || (b != std::string_view::npos && b < d)) {
      if (b == std::string_view::npos) {
        step = std::string(s);
      } else {
        step = std::string(s.substr(0, b));
        s = s.substr(b);
      }
    } else {
      step = std::string(s.substr(0, d));
      s = s.substr(d + 1);
    }
    if (!type) return nullptr;
    TAttribute* found = nullptr;
    for (const auto& attr : type->FAttributes) {
      if (attr && AnsiUpperCase(attr->Name) == step) {
        found = attr.get();
        break;
      }
    }
    if (!found) return nullptr;
    auto* link = new TAttributeChain(found, chain.get(), index);
    chain.release();
    chain.reset(link);
    if (d != std::string_view::npos && !IsStructuredType(found->DataType)) return nullptr;
    type = found->GetObjectType();
    if (d == std::string_view::npos && (b == std::string_view::npos || s.empty())) return chain;
  }
}

TAttribute* TObjectType::FindAttribute(std::string_view Name) const {
  std::unique_ptr<TAttributeChain> chain = GetAttributeChain(Name);
  return chain ? chain->Attribute : nullptr;
}

TAttribute* TObjectType::AttributeByName(std::string_view Name) const {
  TAttribute* attr = FindAttribute(Name);
  if (!attr) throw Exception(SAttributeNotFount, {Name});
  return attr;
}

std::unique_ptr<TAttributeChain> TObjectType::AttributeChainByName(std::string_view Name) const {
  std::unique_ptr<TAttributeChain> chain = GetAttributeChain(Name);
  if (!chain) throw Exception(SAttributeNotFount, {Name});
  TAttributeChain* first = chain->First();
  chain.release();
  return std::unique_ptr<TAttributeChain>(first);
}

TDBObject::~TDBObject() = default;

void TDBObject::SetObjectType(TObjectType* Value) {
  FObjectType = TSharedRef<TObjectType>::Share(Value);
}

void TDBObject::GetAttributeValue(std::string_view, void*& AttrBuf, bool& IsBlank,
                                  bool& NativeBuffer) {
  AttrBuf = nullptr;
  IsBlank = true;
  NativeBuffer = true;
}

}  // namespace tvx
