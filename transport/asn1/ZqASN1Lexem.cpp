// Lexem trees of the ASN.1 engine: instantiation from compiled templates, matching DER
// against them, value access and building DER bottom up.
#include <algorithm>

#include "transport/asn1/ZqASN1Internal.h"

namespace tvx {

namespace {

bool IsConstructedType(const TZqASN1Node& Node) {
  return Node.IsArray || Node.Bare || Node.DataType == dtSequence || Node.DataType == dtSet;
}

}  // namespace

// ---- Matching DER against a lexem tree ----

class TZqASN1Parser {
 public:
  TZqASN1Parser(TZqASN1Source& Source, bool StreamMode)
      : FSource(Source), FStreamMode(StreamMode) {}

  bool ParseRoot(TZqLexemInfo& Root) {
    const int64_t start = FSource.Start, end = FSource.End;
    const TZqASN1Node& node = *Root.FNode;
    // Well-formedness first, so that malformed input raises wherever it is; bytes after a
    // root element are left over, not part of it.
    if (!node.HasHeader() && !node.OuterTag) {
      ZqASN1CheckElements(FSource, start, end, 1);
      int64_t pos = start;
      bool ok = node.Bare ? MatchMembers(Root, pos, end) : (MatchRun(Root, pos, end), true);
      if (!ok || pos != end) return false;
      Filled(Root, start, end, start, end - start);
      return true;
    }
    if (start >= end) return false;
    TZqASN1Header h = ZqASN1ReadHeader(FSource, start, end);
    ZqASN1CheckElements(FSource, start, h.End, 1);
    return h.End == end && Accepts(node, h) && MatchElement(Root, h);
  }

 private:
  static void Filled(TZqLexemInfo& L, int64_t ElementPos, int64_t ElementEnd, int64_t ContentPos,
                     int64_t ContentLen) {
    L.FElementPos = ElementPos;
    L.FElementEnd = ElementEnd;
    L.FContentPos = ContentPos;
    L.FContentLen = ContentLen;
    L.FIsNull = false;
    L.FParsed = true;
  }

  bool AcceptsInner(const TZqASN1Node& Node, const TZqASN1Header& H) const {
    switch (Node.DataType) {
      case dtAny:
        return true;
      case dtChoice:
        return std::any_of(Node.Members.begin(), Node.Members.end(),
                           [&](const auto& m) { return Accepts(*m, H); });
      case dtImplicitArray:
        return Accepts(*Node.Members[0], H);
      default:
        return H.IdLen == 1 && H.Tag == Node.Tag;
    }
  }
  bool Accepts(const TZqASN1Node& Node, const TZqASN1Header& H) const {
    if (Node.OuterTag) return H.IdLen == 1 && H.Tag == Node.OuterTag;
    return AcceptsInner(Node, H);
  }

  bool MatchElement(TZqLexemInfo& L, const TZqASN1Header& H) {
    const TZqASN1Node& node = *L.FNode;
    if (!node.OuterTag) return MatchInner(L, H, H);
    if (node.DataType == dtImplicitArray) {
      int64_t pos = H.ContentPos;
      MatchRun(L, pos, H.End);
      if (pos != H.End) return false;
      Filled(L, H.Pos, H.End, H.ContentPos, H.Length);
      return true;
    }
    // An explicit tag holds exactly one element.
    if (H.Length == 0) return false;
    TZqASN1Header inner = ZqASN1ReadHeader(FSource, H.ContentPos, H.End);
    if (inner.End != H.End || !AcceptsInner(node, inner)) return false;
    return MatchInner(L, inner, H);
  }

  // H: the element itself; Outer: the whole element with its explicit tag (or H).
  bool MatchInner(TZqLexemInfo& L, const TZqASN1Header& H, const TZqASN1Header& Outer) {
    const TZqASN1Node& node = *L.FNode;
    if (node.DataType == dtChoice) {
      for (size_t i = 0; i < node.Members.size(); ++i)
        if (Accepts(*node.Members[i], H)) {
          if (!MatchElement(*L.FChildren[i], H)) return false;
          L.FSelected = static_cast<int32_t>(i);
          Filled(L, Outer.Pos, Outer.End, H.ContentPos, H.Length);
          return true;
        }
      return false;
    }
    Filled(L, Outer.Pos, Outer.End, H.ContentPos, H.Length);
    if (node.IsArray) return MatchItems(L, H.ContentPos, H.End);
    if (node.DataType == dtSequence || node.DataType == dtSet) {
      int64_t pos = H.ContentPos;
      return MatchMembers(L, pos, H.End) && pos == H.End;
    }
    if (node.DataType == dtAny) {
      L.FDataType = H.IdLen == 1 ? ZqASN1TypeOfTag(H.Tag) : dtAny;
      L.FAnyTag.resize(H.IdLen);
      FSource.Fetch(H.Pos, H.IdLen, L.FAnyTag.data());
      L.FHasContent = true;
      L.FData = Fetch(H.ContentPos, H.Length);
      return true;
    }
    if (node.DataType == dtOctetString && FStreamMode && H.Length > cZqASN1StreamThreshold) {
      L.FInSource = true;
      return true;
    }
    L.FData = Fetch(H.ContentPos, H.Length);
    if (node.DataType == dtBit) {
      if (L.FData.empty() || L.FData[0] > 7 || (L.FData.size() == 1 && L.FData[0] != 0))
        ZqASN1Malformed();
      L.FUnusedBits = L.FData[0];
      L.FData.erase(L.FData.begin());
    } else if (node.DataType == dtObjectIdentifier) {
      if (!TZqASN1Reader::IsOIdContentValid(L.FData)) ZqASN1Malformed();
    }
    return true;
  }

  TBytes Fetch(int64_t Pos, int64_t Count) {
    TBytes data(static_cast<size_t>(Count));
    FSource.Fetch(Pos, Count, data.data());
    return data;
  }

  bool MatchMembers(TZqLexemInfo& L, int64_t& Pos, int64_t End) {
    for (auto& child : L.FChildren) {
      const TZqASN1Node& m = *child->FNode;
      if (m.DataType == dtImplicitArray && !m.OuterTag) {
        MatchRun(*child, Pos, End);
        continue;
      }
      if (Pos < End) {
        TZqASN1Header h = ZqASN1ReadHeader(FSource, Pos, End);
        if (Accepts(m, h)) {
          if (!MatchElement(*child, h)) return false;
          Pos = h.End;
          continue;
        }
      }
      if (!m.Optional) return false;
    }
    return true;
  }

  // Every element up to End is an item.
  bool MatchItems(TZqLexemInfo& L, int64_t Pos, int64_t End) {
    const TZqASN1Node& item = *L.FNode->Members[0];
    while (Pos < End) {
      TZqASN1Header h = ZqASN1ReadHeader(FSource, Pos, End);
      if (!Accepts(item, h)) return false;
      if (!MatchElement(AddItem(L), h)) return false;
      Pos = h.End;
    }
    return true;
  }

  // A run of items without a header of its own: as many elements as fit the item.
  void MatchRun(TZqLexemInfo& L, int64_t& Pos, int64_t End) {
    const TZqASN1Node& item = *L.FNode->Members[0];
    const int64_t start = Pos;
    while (Pos < End) {
      TZqASN1Header h = ZqASN1ReadHeader(FSource, Pos, End);
      if (!Accepts(item, h)) break;
      TZqLexemInfo& added = AddItem(L);
      if (!MatchElement(added, h)) {
        L.FChildren.pop_back();
        break;
      }
      Pos = h.End;
    }
    if (Pos > start) Filled(L, start, Pos, start, Pos - start);
  }

  static TZqLexemInfo& AddItem(TZqLexemInfo& L) {
    L.FChildren.push_back(std::make_unique<TZqLexemInfo>(*L.FNode->Members[0], &L, *L.FOwner));
    L.FChildren.back()->Instantiate();
    return *L.FChildren.back();
  }

  TZqASN1Source& FSource;
  bool FStreamMode;
};

// ---- Building ----

class TZqASN1Builder {
 public:
  explicit TZqASN1Builder(bool RecordOffsets) : FRecordOffsets(RecordOffsets) {}

  TBytes Build(TZqLexemInfo& L) {
    int64_t size = Measure(L);
    TBytes out;
    out.reserve(static_cast<size_t>(size));
    Write(L, out);
    return out;
  }

 private:
  static bool Written(const TZqLexemInfo& L) { return !L.FIsNull; }

  static int64_t Checked(int64_t Length) {
    if (Length > cZqASN1MaxLength) ZqASN1Malformed();
    return Length;
  }

  static TBytes TagOf(const TZqLexemInfo& L) {
    const TZqASN1Node& node = *L.FNode;
    if (node.DataType != dtAny) return {node.Tag};
    if (!L.FAnyTag.empty()) return L.FAnyTag;
    uint8_t tag = ZqASN1UniversalTag(L.FDataType);
    // An ANY with content needs a type to be written.
    if (!tag) ZqASN1Malformed();
    return {tag};
  }

  // The whole size of L with its tags; fills the measured sizes.
  int64_t Measure(TZqLexemInfo& L) {
    const TZqASN1Node& node = *L.FNode;
    int64_t inner;
    if (L.FHasRaw) {
      inner = static_cast<int64_t>(L.FRaw.size());
    } else if (node.DataType == dtChoice) {
      if (L.FSelected < 0) throw EZqError(TZqErrorCode::seInternalError);
      inner = Measure(*L.FChildren[static_cast<size_t>(L.FSelected)]);
    } else {
      int64_t content = 0;
      if (L.FDataSize >= 0) {
        content = L.FDataSize;
      } else if (L.FHasContent || !IsConstructedType(node)) {
        content = L.FInSource ? L.FContentLen : static_cast<int64_t>(L.FData.size());
        if (node.DataType == dtBit) ++content;
      } else {
        for (auto& c : L.FChildren)
          if (Written(*c)) content = Checked(content + Measure(*c));
      }
      L.FBuildContent = Checked(content);
      inner = node.HasHeader()
                  ? static_cast<int64_t>(TagOf(L).size()) + ZqASN1LengthSize(content) + content
                  : content;
    }
    L.FBuildInner = Checked(inner);
    return node.OuterTag ? Checked(1 + ZqASN1LengthSize(inner) + inner) : inner;
  }

  void Write(TZqLexemInfo& L, TBytes& Out) {
    const TZqASN1Node& node = *L.FNode;
    if (node.OuterTag) {
      Out.push_back(node.OuterTag);
      ZqASN1AppendLength(Out, L.FBuildInner);
    }
    if (L.FHasRaw) {
      Offset(L, static_cast<int64_t>(Out.size()) + L.FRawHeader);
      Out.insert(Out.end(), L.FRaw.begin(), L.FRaw.end());
      return;
    }
    if (node.DataType == dtChoice) {
      TZqLexemInfo& selected = *L.FChildren[static_cast<size_t>(L.FSelected)];
      Write(selected, Out);
      Offset(L, selected.FOffset);
      return;
    }
    if (node.HasHeader()) {
      TBytes tag = TagOf(L);
      Out.insert(Out.end(), tag.begin(), tag.end());
      ZqASN1AppendLength(Out, L.FBuildContent);
    }
    Offset(L, static_cast<int64_t>(Out.size()));
    if (L.FDataSize >= 0) return;
    if (L.FHasContent || !IsConstructedType(node)) {
      if (node.DataType == dtBit) Out.push_back(L.FUnusedBits);
      TBytes data = L.FInSource ? L.ContentBytes() : TBytes();
      const TBytes& content = L.FInSource ? data : L.FData;
      Out.insert(Out.end(), content.begin(), content.end());
      return;
    }
    for (auto& c : L.FChildren)
      if (Written(*c)) Write(*c, Out);
  }

  void Offset(TZqLexemInfo& L, int64_t Value) const {
    if (FRecordOffsets) L.FOffset = Value;
  }

  bool FRecordOffsets;
};

// ---- TZqLexemInfo ----

TZqLexemInfo::TZqLexemInfo(const TZqASN1Node& Node, TZqLexemInfo* Parent, TZqASN1Compiler& Owner)
    : FNode(&Node), FParent(Parent), FOwner(&Owner), FDataType(Node.DataType) {}

TZqLexemInfo::~TZqLexemInfo() = default;

void TZqLexemInfo::Instantiate() {
  if (FNode->IsArray) return;
  for (const auto& m : FNode->Members) {
    FChildren.push_back(std::make_unique<TZqLexemInfo>(*m, this, *FOwner));
    FChildren.back()->Instantiate();
  }
}

const std::string& TZqLexemInfo::GetName() const { return FNode->Name; }

TZqLexemInfo* TZqLexemInfo::GetLexem(std::string_view Name) {
  if (!FNode->IsArray)
    for (auto& c : FChildren)
      if (c->FNode->Name == Name) {
        TZqLexemInfo* l = c.get();
        while (l->FNode->DataType == dtChoice && l->FSelected >= 0)
          l = l->FChildren[static_cast<size_t>(l->FSelected)].get();
        return l;
      }
  throw EZqError(TZqErrorCode::seLexemNotFound);
}

TZqLexemInfo* TZqLexemInfo::GetSelected() {
  if (FNode->DataType != dtChoice) return this;
  return FSelected < 0 ? nullptr : FChildren[static_cast<size_t>(FSelected)].get();
}

TZqASN1DataType TZqLexemInfo::GetDataType() const {
  if (FNode->DataType == dtChoice)
    return FSelected < 0 ? dtChoice : FChildren[static_cast<size_t>(FSelected)]->GetDataType();
  return FDataType;
}

void TZqLexemInfo::SetDataType(TZqASN1DataType Value) {
  if (FNode->DataType == dtAny) {
    if (Value != FDataType) {
      FDataType = Value;
      FAnyTag.clear();
      MarkChanged();
    }
    return;
  }
  if (FNode->DataType == dtChoice) {
    for (size_t i = 0; i < FChildren.size(); ++i)
      if (FChildren[i]->FNode->DataType == Value) {
        FSelected = static_cast<int32_t>(i);
        MarkChanged();
        return;
      }
  } else if (Value == FDataType) {
    return;
  }
  throw EZqError(TZqErrorCode::seInvalidInputArgs);
}

void TZqLexemInfo::MarkChanged() {
  for (TZqLexemInfo* l = this; l; l = l->FParent) l->FParsed = false;
}

void TZqLexemInfo::MarkNotNull() {
  TZqLexemInfo* child = nullptr;
  for (TZqLexemInfo* l = this; l; child = l, l = l->FParent) {
    l->FIsNull = false;
    l->FParsed = false;
    if (child && l->FNode->DataType == dtChoice)
      for (size_t i = 0; i < l->FChildren.size(); ++i)
        if (l->FChildren[i].get() == child) l->FSelected = static_cast<int32_t>(i);
  }
}

void TZqLexemInfo::ClearValue() {
  FData.clear();
  FRaw.clear();
  FHasRaw = false;
  FHasContent = false;
  FInSource = false;
  FDataSize = -1;
  FUnusedBits = 0;
}

TZqLexemInfo& TZqLexemInfo::Target() {
  if (FNode->DataType != dtChoice) return *this;
  if (FSelected < 0) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return FChildren[static_cast<size_t>(FSelected)]->Target();
}

TBytes TZqLexemInfo::GetEncodedData() const {
  if (FIsNull) return {};
  if (FParsed && FOwner->FSource) {
    TBytes data(static_cast<size_t>(FElementEnd - FElementPos));
    FOwner->FSource->Fetch(FElementPos, FElementEnd - FElementPos, data.data());
    return data;
  }
  return TZqASN1Builder(false).Build(const_cast<TZqLexemInfo&>(*this));
}

void TZqLexemInfo::SetEncodedData(std::span<const uint8_t> Data) {
  TZqASN1MemorySource source(Data);
  ZqASN1CheckElements(source, 0, source.End, 1);
  if (Data.empty()) ZqASN1Malformed();
  TZqASN1Header h = ZqASN1ReadHeader(source, 0, source.End);
  if (h.End != source.End) ZqASN1Malformed();
  ClearValue();
  FRaw.assign(Data.begin(), Data.end());
  if (FNode->Implicit) {
    // The implicit tag replaces the element's identifier octets.
    FRaw.erase(FRaw.begin(), FRaw.begin() + h.IdLen);
    FRaw.insert(FRaw.begin(), FNode->Tag);
    FRawHeader = h.ContentPos - h.IdLen + 1;
  } else {
    FRawHeader = h.ContentPos;
  }
  FHasRaw = true;
  MarkNotNull();
}

TBytes TZqLexemInfo::ContentBytes() const {
  if (FInSource) {
    TBytes data(static_cast<size_t>(FContentLen));
    FOwner->FSource->Fetch(FContentPos, FContentLen, data.data());
    return data;
  }
  return FData;
}

TBytes TZqLexemInfo::GetAsBytes() const {
  // Content declared by SetDataSize lies outside the tree.
  if (FIsNull || FDataSize >= 0) return {};
  if (FNode->DataType == dtChoice) {
    if (FHasRaw) return TBytes(FRaw.begin() + FRawHeader, FRaw.end());
    return FChildren[static_cast<size_t>(FSelected)]->GetAsBytes();
  }
  if (FHasRaw) {
    TBytes content(FRaw.begin() + FRawHeader, FRaw.end());
    if (FNode->DataType == dtBit && !content.empty()) content.erase(content.begin());
    return content;
  }
  if (FHasContent || !IsConstructedType(*FNode)) return ContentBytes();
  if (FParsed && FOwner->FSource) {
    TBytes data(static_cast<size_t>(FContentLen));
    FOwner->FSource->Fetch(FContentPos, FContentLen, data.data());
    return data;
  }
  TZqLexemInfo& self = const_cast<TZqLexemInfo&>(*this);
  TBytes all = TZqASN1Builder(false).Build(self);
  // Drop the tags and lengths in front of the content.
  int64_t header = static_cast<int64_t>(all.size()) - self.FBuildContent;
  return TBytes(all.begin() + header, all.end());
}

void TZqLexemInfo::SetContent(TBytes Value, TZqASN1DataType Natural) {
  if (FNode->DataType == dtChoice || FNode->DataType == dtImplicitArray)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (FNode->DataType == dtAny && FDataType == dtAny && Natural != dtAny) FDataType = Natural;
  ClearValue();
  FData = std::move(Value);
  FHasContent = true;
  MarkNotNull();
}

void TZqLexemInfo::SetAsBytes(std::span<const uint8_t> Value) {
  Target().SetContent(TBytes(Value.begin(), Value.end()), dtAny);
}

std::string TZqLexemInfo::GetAsString() const {
  return TZqASN1Reader::ReadAsString(GetAsBytes(), GetDataType());
}

void TZqLexemInfo::SetAsString(std::string_view Value) {
  TZqLexemInfo& t = Target();
  t.SetContent(TZqASN1Writer::WriteString(Value, t.GetDataType()), dtAny);
}

bool TZqLexemInfo::GetAsBoolean() const { return TZqASN1Reader::ReadAsBoolean(GetAsBytes()); }

void TZqLexemInfo::SetAsBoolean(bool Value) {
  Target().SetContent(TZqASN1Writer::WriteBoolean(Value), dtBoolean);
}

namespace {

void RequireType(TZqASN1DataType Actual, std::initializer_list<TZqASN1DataType> Allowed) {
  if (std::find(Allowed.begin(), Allowed.end(), Actual) == Allowed.end())
    throw EZqError(TZqErrorCode::seCannotConvert);
}

}  // namespace

uint64_t TZqLexemInfo::GetAsInteger() const {
  RequireType(GetDataType(), {dtInteger, dtEnumerated});
  return TZqASN1Reader::ReadAsInteger(GetAsBytes());
}

void TZqLexemInfo::SetAsInteger(int64_t Value) {
  TZqLexemInfo& t = Target();
  RequireType(t.GetDataType(), {dtInteger, dtEnumerated, dtAny});
  t.SetContent(TZqASN1Writer::WriteInteger(Value), dtInteger);
}

std::string TZqLexemInfo::GetAsOId() const {
  RequireType(GetDataType(), {dtObjectIdentifier});
  return TZqASN1Reader::ReadAsOId(GetAsBytes());
}

void TZqLexemInfo::SetAsOId(std::string_view Value) {
  TZqLexemInfo& t = Target();
  RequireType(t.GetDataType(), {dtObjectIdentifier, dtAny});
  t.SetContent(TZqASN1Writer::WriteOId(Value), dtObjectIdentifier);
}

TDateTime TZqLexemInfo::GetAsDateTime() const {
  return TZqASN1Reader::ReadAsDateTime(GetAsBytes(), GetDataType());
}

void TZqLexemInfo::SetAsDateTime(TDateTime Value) {
  TZqLexemInfo& t = Target();
  RequireType(t.GetDataType(), {dtUTCTime, dtGeneralizedTime});
  t.SetContent(TZqASN1Writer::WriteDateTime(Value, t.GetDataType()), dtAny);
}

void TZqLexemInfo::SetDataSize(int64_t Count) {
  if (Count < 0 || Count > cZqASN1MaxLength) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqLexemInfo& t = Target();
  if (!t.FNode->HasHeader()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  t.ClearValue();
  t.FDataSize = Count;
  t.MarkNotNull();
}

TZqStreamInfo TZqLexemInfo::GetStreamPart() const {
  const TZqLexemInfo* l = this;
  while (l->FNode->DataType == dtChoice && l->FSelected >= 0)
    l = l->FChildren[static_cast<size_t>(l->FSelected)].get();
  TStream* stream = FOwner->FSource ? FOwner->FSource->GetStream() : nullptr;
  if (!stream || !l->FParsed) throw EZqError(TZqErrorCode::seInternalError);
  return TZqStreamInfo(stream, l->FContentPos, l->FContentLen);
}

bool TZqLexemInfo::GetIsArray() const { return FNode->IsArray; }

int32_t TZqLexemInfo::GetCount() const {
  return FNode->IsArray ? static_cast<int32_t>(FChildren.size()) : 0;
}

TZqLexemInfo* TZqLexemInfo::GetItem(int32_t Index) {
  if (!FNode->IsArray || Index < 0 || Index >= GetCount())
    throw Exception(SZqListIndexError, {Index});
  return FChildren[static_cast<size_t>(Index)].get();
}

void TZqLexemInfo::SetCount(int32_t Count) {
  if (!FNode->IsArray || Count < 0) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (static_cast<size_t>(Count) == FChildren.size()) return;
  while (FChildren.size() > static_cast<size_t>(Count)) FChildren.pop_back();
  while (FChildren.size() < static_cast<size_t>(Count)) {
    FChildren.push_back(std::make_unique<TZqLexemInfo>(*FNode->Members[0], this, *FOwner));
    FChildren.back()->Instantiate();
  }
  MarkChanged();
}

// ---- TZqASN1Compiler ----

TZqASN1Compiler::TZqASN1Compiler() = default;
TZqASN1Compiler::~TZqASN1Compiler() = default;

void TZqASN1Compiler::Reset(const TZqASN1Template& Template) {
  FRoot.reset();
  FSource.reset();
  FTemplateRoot = Template.RootNode();
  FRoot = std::make_unique<TZqLexemInfo>(*FTemplateRoot, nullptr, *this);
  FRoot->Instantiate();
}

bool TZqASN1Compiler::Prepare(const TZqASN1Template& Template) {
  Reset(Template);
  return true;
}

bool TZqASN1Compiler::Prepare(TZqASN1Description Description) {
  return Prepare(TZqASN1Template::ForDescription(Description));
}

bool TZqASN1Compiler::Parse(const TZqASN1Template& Template, std::span<const uint8_t> Data) {
  Reset(Template);
  FSource = std::make_unique<TZqASN1MemorySource>(Data);
  return TZqASN1Parser(*FSource, false).ParseRoot(*FRoot);
}

bool TZqASN1Compiler::Parse(TZqASN1Description Description, std::span<const uint8_t> Data) {
  return Parse(TZqASN1Template::ForDescription(Description), Data);
}

bool TZqASN1Compiler::Parse(TZqASN1Description Description, std::span<const uint8_t> Data,
                            int64_t Offset, int64_t Count) {
  if (Offset < 0 || Count < 0 || Offset > static_cast<int64_t>(Data.size()) ||
      Count > static_cast<int64_t>(Data.size()) - Offset)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return Parse(Description, Data.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Count)));
}

bool TZqASN1Compiler::Compile(const TZqASN1Template& Template, TStream* Stream) {
  Reset(Template);
  if (!Stream) return true;
  FSource = std::make_unique<TZqASN1StreamSource>(*Stream);
  return TZqASN1Parser(*FSource, true).ParseRoot(*FRoot);
}

bool TZqASN1Compiler::Compile(TZqASN1Description Description, TStream* Stream) {
  return Compile(TZqASN1Template::ForDescription(Description), Stream);
}

TZqLexemInfo* TZqASN1Compiler::GetLexem(std::string_view Name) const {
  return FRoot ? FRoot->GetLexem(Name) : nullptr;
}

TBytes TZqASN1Compiler::Build() {
  if (!FRoot) throw EZqError(TZqErrorCode::seInternalError);
  return TZqASN1Builder(true).Build(*FRoot);
}

}  // namespace tvx
