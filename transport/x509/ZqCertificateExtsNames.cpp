// Attributes, PKCS#7 attributes, relative and distinguished names, general names.
#include <algorithm>

#include "transport/x509/ZqCertificateExts.h"

namespace tvx {

namespace {

// Folds just the ASCII letters A to Z, independent of locale, so other bytes must match exactly.
// The size test has to come first, because std::equal reads as many characters from B as A has.
bool SameTextIgnoringCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

void PrepareOrRaise(TZqASN1Compiler& C, TZqASN1Description Description) {
  if (!C.Prepare(Description)) throw EZqError(TZqErrorCode::seWrongDataFormat);
}

// An ANY lexem's type and content octets.
std::unique_ptr<TZqASN1Attribute> AttributeOf(std::string_view OId, TZqLexemInfo* Value) {
  // The tag is not kept in the bytes; it survives as the data type, from which EncodeValue
  // rebuilds it.
  return std::make_unique<TZqASN1Attribute>(OId, Value->GetAsBytes(), Value->GetDataType());
}

// The text of a lexem by its type; "" when absent.
std::string LexemText(TZqLexemInfo* Lexem) {
  return Lexem->GetIsNull() ? std::string() : Lexem->GetAsString();
}

// Passes ownership through and stops a null before it enters a list, since the code that walks the
// lists dereferences items without a check.
template <typename T>
std::unique_ptr<T> CheckedItem(std::unique_ptr<T> Value) {
  if (!Value) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return Value;
}

}  // namespace

// ---- TZqASN1Attribute ----

TZqASN1Attribute::TZqASN1Attribute(std::string_view AOId, std::span<const uint8_t> AData,
                                   TZqASN1DataType ADataType)
    : OId(AOId), DataType(ADataType), Data(AData.begin(), AData.end()) {}

// The text is converted to content octets in the encoding of ADataType, so Data has the same form
// as with the byte constructor.
TZqASN1Attribute::TZqASN1Attribute(std::string_view AOId, std::string_view Text,
                                   TZqASN1DataType ADataType)
    : OId(AOId), DataType(ADataType), Data(TZqASN1Writer::WriteString(Text, ADataType)) {}

std::unique_ptr<TZqPersistent> TZqASN1Attribute::Clone() const {
  return std::make_unique<TZqASN1Attribute>(OId.GetValue(), Data, DataType);
}

void TZqASN1Attribute::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqASN1Attribute*>(Source);
  if (!src) RaiseAssignError(Source);
  // The OID goes first: if it is read-only its Assign throws, and DataType and Data are still
  // unchanged.
  OId.Assign(&src->OId);
  DataType = src->DataType;
  Data = src->Data;
}

// The OID is left out of the comparison, so callers that care about it, such as the RDN's Equals,
// test it themselves. The same text in two different string types is unequal, because DataType
// differs.
bool TZqASN1Attribute::Equals(const TZqASN1Attribute& Other) const {
  return DataType == Other.DataType && Data == Other.Data;
}

// Builds the full tag, length and content from the stored octets. Lengths below 128 take one byte,
// so 5 content bytes give 05. Longer ones use the long form: a count byte with the high bit set,
// then the length in big-endian order.
TBytes TZqASN1Attribute::EncodeValue() const {
  TBytes out;
  out.push_back(ZqASN1UniversalTag(DataType));
  const size_t n = Data.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    int octets = 0;
    // Counts the bytes needed for n. For 300, which is 0x012C, this gives 2, so the length is
    // written as 82 01 2C; for 200 it gives 1, written as 81 C8.
    for (size_t v = n; v; v >>= 8) ++octets;
    out.push_back(static_cast<uint8_t>(0x80 | octets));
    for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), Data.begin(), Data.end());
  return out;
}

void TZqASN1Attribute::Encode(TBytes& AData) const {
  TZqASN1Compiler c;
  PrepareOrRaise(c, asn1_ATTR_AND_VALUE_DESC);
  c.GetLexem("AttrType")->SetAsOId(OId.GetValue());
  // EncodeValue supplies a complete element, tag and length included, which is what lets a value
  // of varying type be placed here.
  c.GetLexem("AttrValue")->SetEncodedData(EncodeValue());
  AData = c.Build();
}

void TZqASN1Attribute::GetValueText(std::string& Text) const {
  // Booleans are handled apart so that they read as words; the other types are left to the reader,
  // which needs DataType to interpret the octets.
  if (DataType == dtBoolean)
    Text = TZqASN1Reader::ReadAsBoolean(Data) ? "True" : "False";
  else
    Text = TZqASN1Reader::ReadAsString(Data, DataType);
}

std::string TZqASN1Attribute::GetValueText() const {
  std::string s;
  GetValueText(s);
  return s;
}

const TZqPersistentClass& TZqASN1Attributes::GetItemClassType() const {
  return TZqPersistentClassOf<TZqASN1Attribute>::Instance();
}

void TZqASN1Attributes::SetAttribute(int32_t Index, std::unique_ptr<TZqASN1Attribute> Value) {
  SetItem(Index, CheckedItem(std::move(Value)));
}

// ---- TZqPKCS7Attribute ----

std::unique_ptr<TZqPersistent> TZqPKCS7Attribute::Clone() const {
  auto a = std::make_unique<TZqPKCS7Attribute>();
  a->Assign(this);
  return a;
}

void TZqPKCS7Attribute::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqPKCS7Attribute*>(Source);
  if (!src) RaiseAssignError(Source);
  // Assigning an object to itself stops here, before its own value list is used as both source and
  // target.
  if (src == this) return;
  OId.Assign(&src->OId);
  Values.Assign(src->Values);
}

// Replaces the old values. The OID is set before the loop because the values read there are
// created with it. A throw partway leaves the values added so far.
void TZqPKCS7Attribute::Load(TZqLexemInfo* Lexem) {
  Values.Clear();
  OId.SetValue(Lexem->GetLexem("Type")->GetAsOId());
  TZqLexemInfo* values = Lexem->GetLexem("Values");
  for (int32_t i = 0; i < values->GetCount(); ++i)
    Values.Add(AttributeOf(OId.GetValue(), values->GetItem(i)));
}

void TZqPKCS7Attribute::Encode(TBytes& Data) const {
  TZqASN1Compiler c;
  PrepareOrRaise(c, asn1_ATTRIBUTE_DESC);
  c.GetLexem("Type")->SetAsOId(OId.GetValue());
  TZqLexemInfo* values = c.GetLexem("Values");
  // The count is set first so that GetItem has an element to return for every index in the loop.
  values->SetCount(Values.GetCount());
  for (int32_t i = 0; i < Values.GetCount(); ++i)
    values->GetItem(i)->SetEncodedData(Values.GetAttribute(i)->EncodeValue());
  Data = c.Build();
}

// The value keeps the OID it came with, unlike the other two overloads, which give it this
// attribute's OID. Encode writes the attribute's OID and the values' contents, so a differing OID
// on a value does not reach the output.
void TZqPKCS7Attribute::AddValue(std::unique_ptr<TZqASN1Attribute> Value) {
  Values.Add(CheckedItem(std::move(Value)));
}

void TZqPKCS7Attribute::AddValue(std::span<const uint8_t> AData, TZqASN1DataType ADataType) {
  Values.Add(std::make_unique<TZqASN1Attribute>(OId.GetValue(), AData, ADataType));
}

void TZqPKCS7Attribute::AddValue(std::string_view Text, TZqASN1DataType ADataType) {
  Values.Add(std::make_unique<TZqASN1Attribute>(OId.GetValue(), Text, ADataType));
}

const TZqPersistentClass& TZqPKCS7Attributes::GetItemClassType() const {
  return TZqPersistentClassOf<TZqPKCS7Attribute>::Instance();
}

void TZqPKCS7Attributes::SetAttribute(int32_t Index, std::unique_ptr<TZqPKCS7Attribute> Value) {
  SetItem(Index, CheckedItem(std::move(Value)));
}

void TZqPKCS7Attributes::Load(TZqLexemInfo* Lexem) {
  Clear();
  for (int32_t i = 0; i < Lexem->GetCount(); ++i) {
    auto a = std::make_unique<TZqPKCS7Attribute>();
    // Ownership moves to the list before the item is loaded, so the reference is taken first; it
    // relies on the list holding on to this same object.
    TZqPKCS7Attribute& ref = *a;
    Add(std::move(a));
    ref.Load(Lexem->GetItem(i));
  }
}

void TZqPKCS7Attributes::Encode(TBytes& Data) const {
  TZqASN1Compiler c;
  PrepareOrRaise(c, GetDescription());
  TZqLexemInfo* root = c.GetRoot();
  root->SetCount(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    TBytes one;
    // An item is encoded on its own and inserted as a finished element, so the outer tree needs
    // nothing of its inner layout.
    GetAttribute(i)->Encode(one);
    root->GetItem(i)->SetEncodedData(one);
  }
  Data = c.Build();
}

// ---- TZqRelativeDistinguishedName ----

std::unique_ptr<TZqPersistent> TZqRelativeDistinguishedName::Clone() const {
  auto r = std::make_unique<TZqRelativeDistinguishedName>();
  r->Assign(this);
  return r;
}

void TZqRelativeDistinguishedName::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqRelativeDistinguishedName*>(Source);
  if (!src) RaiseAssignError(Source);
  // Must come before the Clear below, which would otherwise empty the source as well.
  if (src == this) return;
  Attributes.Clear();
  for (int32_t i = 0; i < src->GetCount(); ++i) {
    const TZqASN1Attribute& a = *src->GetAttribute(i);
    Attributes.Add(std::make_unique<TZqASN1Attribute>(a.OId.GetValue(), a.Data, a.DataType));
  }
}

void TZqRelativeDistinguishedName::Load(TZqLexemInfo* Lexem) {
  Attributes.Clear();
  // A null lexem gives an empty RDN instead of an error.
  if (!Lexem) return;
  for (int32_t i = 0; i < Lexem->GetCount(); ++i) {
    TZqLexemInfo* attr = Lexem->GetItem(i);
    Attributes.Add(
        AttributeOf(attr->GetLexem("AttrType")->GetAsOId(), attr->GetLexem("AttrValue")));
  }
}

void TZqRelativeDistinguishedName::Encode(TBytes& Data) const {
  TZqASN1Compiler c;
  PrepareOrRaise(c, asn1_RDN_FORMAT);
  TZqLexemInfo* root = c.GetRoot();
  // Creates the elements that the loop then fills through GetItem.
  root->SetCount(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TZqASN1Attribute& a = *GetAttribute(i);
    root->GetItem(i)->GetLexem("AttrType")->SetAsOId(a.OId.GetValue());
    root->GetItem(i)->GetLexem("AttrValue")->SetEncodedData(a.EncodeValue());
  }
  Data = c.Build();
}

void TZqRelativeDistinguishedName::AddValue(std::string_view AOId, std::string_view Text,
                                            TZqASN1DataType ADataType) {
  Attributes.Add(std::make_unique<TZqASN1Attribute>(AOId, Text, ADataType));
}

// Key may be a dotted OID or a friendly name, in either case compared without regard to letter
// case. The first match is returned, so later attributes of the same type are not reachable this
// way.
int32_t TZqRelativeDistinguishedName::IndexOfOId(std::string_view Key) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TZqOId& oid = GetAttribute(i)->OId;
    if (SameTextIgnoringCase(Key, oid.GetValue()) ||
        SameTextIgnoringCase(Key, oid.GetFriendlyName()))
      return i;
  }
  return -1;
}

// Deletes the first match alone; a key that is not found changes nothing, where GetValueByOId
// would throw.
void TZqRelativeDistinguishedName::Remove(std::string_view Key) {
  int32_t i = IndexOfOId(Key);
  if (i >= 0) Attributes.Delete(i);
}

std::string TZqRelativeDistinguishedName::GetAttributeName(int32_t Index) const {
  return GetAttribute(Index)->OId.GetFriendlyName();
}

std::string TZqRelativeDistinguishedName::GetValue(int32_t Index) const {
  return GetAttribute(Index)->GetValueText();
}

std::string TZqRelativeDistinguishedName::GetValueByOId(std::string_view Key) const {
  int32_t i = IndexOfOId(Key);
  if (i < 0) throw EZqError(TZqErrorCode::seDistinguishedNameNotFound, {std::string(Key)});
  return GetValue(i);
}

bool TZqRelativeDistinguishedName::Equals(const TZqRelativeDistinguishedName* Other) const {
  if (!Other || Other->GetCount() != GetCount()) return false;
  // Each attribute takes a distinct attribute of the other RDN with the same OID and value,
  // so an RDN holding two values of one type still equals its own copy.
  std::vector<bool> used(static_cast<size_t>(GetCount()), false);
  // With equal counts, finding a free partner for every attribute proves the two sets equal in any
  // order. For example, {x, x} against {x, y} fails: the first x takes the other side's x, and the
  // second finds it used.
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TZqASN1Attribute& a = *GetAttribute(i);
    bool matched = false;
    for (int32_t j = 0; j < Other->GetCount() && !matched; ++j) {
      const TZqASN1Attribute& b = *Other->GetAttribute(j);
      if (!used[static_cast<size_t>(j)] && b.OId.GetValue() == a.OId.GetValue() && b.Equals(a)) {
        used[static_cast<size_t>(j)] = true;
        matched = true;
      }
    }
    if (!matched) return false;
  }
  return true;
}

// Attributes are joined with a comma, while the distinguished name puts a semicolon between RDNs,
// so the text shows which values share an RDN.
std::string TZqRelativeDistinguishedName::GetText() const {
  std::string s;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i) s += ", ";
    s += GetAttributeName(i) + "=" + GetValue(i);
  }
  return s;
}

// ---- TZqDistinguishedName ----

std::unique_ptr<TZqPersistent> TZqDistinguishedName::Clone() const {
  auto n = std::make_unique<TZqDistinguishedName>();
  n->Assign(this);
  return n;
}

void TZqDistinguishedName::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqDistinguishedName*>(Source);
  if (!src) RaiseAssignError(Source);
  // Keeps a self-assignment from clearing the list it is about to copy.
  if (src == this) return;
  FRDNs.clear();
  for (const auto& r : src->FRDNs) {
    // The RDNs are copied one by one, so the two names own separate objects and later changes to
    // one do not show in the other.
    auto copy = std::make_unique<TZqRelativeDistinguishedName>();
    copy->Assign(r.get());
    FRDNs.push_back(std::move(copy));
  }
}

// Replaces the RDNs in place and gives an empty name for a null lexem. A throw partway leaves the
// name partly filled, which is why Decode loads into a temporary.
void TZqDistinguishedName::Load(TZqLexemInfo* Lexem) {
  FRDNs.clear();
  if (!Lexem) return;
  for (int32_t i = 0; i < Lexem->GetCount(); ++i) {
    auto r = std::make_unique<TZqRelativeDistinguishedName>();
    r->Load(Lexem->GetItem(i));
    FRDNs.push_back(std::move(r));
  }
}

void TZqDistinguishedName::Decode(std::span<const uint8_t> Data, int64_t Offset, int64_t Count) {
  TZqASN1Compiler c;
  // Data that does not parse leaves the name unchanged and raises nothing here.
  if (!c.Parse(asn1_DISTINGUISHED_NAMES, Data, Offset, Count)) return;
  // Read aside first: a value that does not convert leaves the name as it was.
  TZqDistinguishedName read;
  read.Load(c.GetLexem("Names"));
  FRDNs.swap(read.FRDNs);
}

void TZqDistinguishedName::Encode(TBytes& Data) const {
  TZqASN1Compiler c;
  PrepareOrRaise(c, asn1_DISTINGUISHED_NAME_FORMAT);
  TZqLexemInfo* root = c.GetRoot();
  root->SetCount(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    TBytes rdn;
    FRDNs[static_cast<size_t>(i)]->Encode(rdn);
    root->GetItem(i)->SetEncodedData(rdn);
  }
  Data = c.Build();
}

// Takes ownership, rejects null and returns the index of the new last RDN.
int32_t TZqDistinguishedName::Add(std::unique_ptr<TZqRelativeDistinguishedName> RDN) {
  FRDNs.push_back(CheckedItem(std::move(RDN)));
  return GetCount() - 1;
}

// Puts the value into an RDN of its own. To have several values in one RDN, build that RDN first
// and pass it to Add.
void TZqDistinguishedName::AddValue(std::string_view AOId, std::string_view Text,
                                    TZqASN1DataType ADataType) {
  auto r = std::make_unique<TZqRelativeDistinguishedName>();
  r->AddValue(AOId, Text, ADataType);
  FRDNs.push_back(std::move(r));
}

void TZqDistinguishedName::Delete(int32_t Index) {
  // Called for its range check alone; erasing at an index outside the list would be undefined
  // behaviour.
  GetRDN(Index);
  FRDNs.erase(FRDNs.begin() + Index);
}

// The name keeps ownership, so the pointer is valid until the RDN is deleted or the list is
// replaced by Load, Assign or Decode.
TZqRelativeDistinguishedName* TZqDistinguishedName::GetRDN(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw Exception(SZqListIndexError, {Index});
  return FRDNs[static_cast<size_t>(Index)].get();
}

int32_t TZqDistinguishedName::GetAttributeCount() const {
  int32_t n = 0;
  for (const auto& r : FRDNs) n += r->GetCount();
  return n;
}

// Returns a flat index that counts attributes across all RDNs, the form AttributeAt expects, not
// an RDN index. With RDNs of 2, 1 and 3 attributes, a match at position 1 of the third gives 2 + 1
// + 1 = 4.
int32_t TZqDistinguishedName::IndexOfOId(std::string_view Key) const {
  int32_t before = 0;
  for (const auto& r : FRDNs) {
    int32_t i = r->IndexOfOId(Key);
    if (i >= 0) return before + i;
    before += r->GetCount();
  }
  return -1;
}

// Turns a flat index back into an attribute, the reverse of IndexOfOId. With RDNs of 2, 1 and 3
// attributes, index 4 drops to 2, then to 1, and selects position 1 of the third RDN. An RDN
// without attributes subtracts nothing and is passed over.
const TZqASN1Attribute& TZqDistinguishedName::AttributeAt(int32_t FlatIndex) const {
  if (FlatIndex >= GetAttributeCount()) throw Exception(SZqListIndexError, {FlatIndex});
  if (FlatIndex < 0) {
    // A negative index reaches the first RDN's list, whose own index error stands.
    if (FRDNs.empty()) throw Exception(SZqListIndexError, {FlatIndex});
    return *FRDNs.front()->GetAttribute(FlatIndex);
  }
  int32_t i = FlatIndex;
  for (const auto& r : FRDNs) {
    if (i < r->GetCount()) return *r->GetAttribute(i);
    i -= r->GetCount();
  }
  // The count check at the top already rules this out; it closes the function so that no path ends
  // without a result.
  throw Exception(SZqListIndexError, {FlatIndex});
}

std::string TZqDistinguishedName::GetAttributeName(int32_t FlatIndex) const {
  return AttributeAt(FlatIndex).OId.GetFriendlyName();
}

std::string TZqDistinguishedName::GetValue(int32_t FlatIndex) const {
  return AttributeAt(FlatIndex).GetValueText();
}

std::string TZqDistinguishedName::GetValueByOId(std::string_view Key) const {
  int32_t i = IndexOfOId(Key);
  if (i < 0) throw EZqError(TZqErrorCode::seDistinguishedNameNotFound, {std::string(Key)});
  return GetValue(i);
}

// RDNs are compared position by position, so their order matters, while the attributes inside an
// RDN may come in any order.
bool TZqDistinguishedName::Equals(const TZqDistinguishedName* Other) const {
  if (!Other || Other->GetCount() != GetCount()) return false;
  for (size_t i = 0; i < FRDNs.size(); ++i)
    if (!FRDNs[i]->Equals(Other->FRDNs[i].get())) return false;
  return true;
}

std::string TZqDistinguishedName::GetText() const {
  std::string s;
  for (size_t i = 0; i < FRDNs.size(); ++i) {
    if (i) s += "; ";
    s += FRDNs[i]->GetText();
  }
  return s;
}

const TZqPersistentClass& TZqDistinguishedNameList::GetItemClassType() const {
  return TZqPersistentClassOf<TZqDistinguishedName>::Instance();
}

void TZqDistinguishedNameList::SetName(int32_t Index, std::unique_ptr<TZqDistinguishedName> Value) {
  SetItem(Index, CheckedItem(std::move(Value)));
}

// ---- TZqGeneralName ----

std::unique_ptr<TZqPersistent> TZqGeneralName::Clone() const {
  auto g = std::make_unique<TZqGeneralName>();
  g->Assign(this);
  return g;
}

void TZqGeneralName::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqGeneralName*>(Source);
  if (!src) RaiseAssignError(Source);
  if (src == this) return;
  NameType = src->NameType;
  Value = src->Value;
  DirectoryName.Assign(&src->DirectoryName);
}

// NameType is taken from the lexem's own name, so the caller has to pass the selected alternative,
// as TZqGeneralNames::Load does.
void TZqGeneralName::Load(TZqLexemInfo* Lexem) {
  NameType = Lexem->GetName();
  if (SameTextIgnoringCase(NameType, "OtherName")) {
    // LexemText yields an empty string for an absent part, so the equals sign stays in place: a
    // type 1.2.3 without a value becomes "1.2.3=".
    Value = LexemText(Lexem->GetLexem("TypeId")) + "=" + LexemText(Lexem->GetLexem("Value"));
  } else if (SameTextIgnoringCase(NameType, "DirectoryName")) {
    // The name is kept in both forms: the structured one for comparisons, the text in Value for
    // display.
    DirectoryName.Load(Lexem);
    Value = DirectoryName.GetText();
  } else if (SameTextIgnoringCase(NameType, "EdiPartyName")) {
    Value =
        LexemText(Lexem->GetLexem("NameAssigner")) + "=" + LexemText(Lexem->GetLexem("PartyName"));
  } else {
    Value = LexemText(Lexem);
  }
}

bool TZqGeneralName::Equals(const TZqGeneralName* Other) const {
  if (!Other) return false;
  // Two directory names are compared by their RDNs rather than by the text in Value, so data types
  // count and the attribute order within an RDN does not.
  if (SameTextIgnoringCase(NameType, "DirectoryName") &&
      SameTextIgnoringCase(Other->NameType, "DirectoryName"))
    return DirectoryName.Equals(&Other->DirectoryName);
  return SameTextIgnoringCase(Value, Other->Value);
}

// Lets a caller compare with a distinguished name without wrapping it in a general name; a null
// Name gives false.
bool TZqGeneralName::EqualsDirectoryName(const TZqDistinguishedName* Name) const {
  return Name && DirectoryName.Equals(Name);
}

std::string TZqGeneralName::GetText() const {
  // Without a type there is no label to put in front, so the bare value is returned.
  if (NameType.empty()) return Value;
  if (SameTextIgnoringCase(NameType, "DirectoryName")) return "Directory Address: " + Value;
  if (SameTextIgnoringCase(NameType, "OtherName") ||
      SameTextIgnoringCase(NameType, "EdiPartyName") ||
      SameTextIgnoringCase(NameType, "Relative Name"))
    return NameType + ": " + Value;
  // The remaining types use an equals sign: type T with value v reads "T=v", where the types
  // listed above would give "T: v".
  return NameType + "=" + Value;
}

const TZqPersistentClass& TZqGeneralNames::GetItemClassType() const {
  return TZqPersistentClassOf<TZqGeneralName>::Instance();
}

void TZqGeneralNames::SetName(int32_t Index, std::unique_ptr<TZqGeneralName> Value) {
  SetItem(Index, CheckedItem(std::move(Value)));
}

// Returns the first name of the given type, or null when there is none. The list still owns the
// object, so callers must not delete it.
TZqGeneralName* TZqGeneralNames::FindByType(std::string_view Kind) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (SameTextIgnoringCase(GetName(i)->NameType, Kind)) return GetName(i);
  return nullptr;
}

void TZqGeneralNames::Load(TZqLexemInfo* Lexem) {
  // Absent names are not an error. Names already in the list stay, and the loaded ones are added
  // after them.
  if (!Lexem || Lexem->GetIsNull()) return;
  for (int32_t i = 0; i < Lexem->GetCount(); ++i) {
    auto g = std::make_unique<TZqGeneralName>();
    TZqGeneralName& ref = *g;
    Add(std::move(g));
    // An item is a choice, so the alternative present in the data is what gets loaded. Without one
    // the load stops with an error, and the names added up to then remain.
    TZqLexemInfo* selected = Lexem->GetItem(i)->GetSelected();
    if (!selected) throw EZqError(TZqErrorCode::seWrongDataFormat);
    ref.Load(selected);
  }
}

// Names are compared pairwise by position, so the same names in another order are unequal.
bool TZqGeneralNames::Equals(const TZqGeneralNames* Other) const {
  if (!Other || Other->GetCount() != GetCount()) return false;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetName(i)->Equals(Other->GetName(i))) return false;
  return true;
}

// A null Name is answered before the loop; otherwise the first match ends the search.
bool TZqGeneralNames::ContainsDirectoryName(const TZqDistinguishedName* Name) const {
  if (!Name) return false;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetName(i)->EqualsDirectoryName(Name)) return true;
  return false;
}

std::string TZqGeneralNames::GetText() const {
  std::string s;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i) s += "; ";
    s += GetName(i)->GetText();
  }
  return s;
}

}  // namespace tvx
