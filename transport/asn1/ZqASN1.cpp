// The template compiler of the ASN.1 engine, the process-wide registry of compiled templates,
// the byte sources and the DER header reader.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "transport/asn1/ZqASN1Internal.h"

namespace tvx {

// ---- Universal tags ----

namespace {

struct TTypeTag {
  TZqASN1DataType DataType;
  uint8_t Tag;
};

// clang-format off
constexpr TTypeTag cTypeTags[] = {
  {dtBoolean, 0x01}, {dtInteger, 0x02}, {dtBit, 0x03}, {dtOctetString, 0x04}, {dtNull, 0x05},
  {dtObjectIdentifier, 0x06}, {dtEnumerated, 0x0A}, {dtUTF8String, 0x0C},
  {dtNumericString, 0x12}, {dtPrintableString, 0x13}, {dtTeletexString, 0x14},
  {dtVideotexString, 0x15}, {dtIA5String, 0x16}, {dtUTCTime, 0x17}, {dtGeneralizedTime, 0x18},
  {dtGraphicString, 0x19}, {dtVisibleString, 0x1A}, {dtGeneralString, 0x1B},
  {dtUniversalString, 0x1C}, {dtBMPString, 0x1E}, {dtSequence, 0x30}, {dtSet, 0x31},
};

struct TKeyword {
  std::string_view Text;
  TZqASN1DataType DataType;
};

// The primitive type keywords.
constexpr TKeyword cPrimitiveKeywords[] = {
  {"BOOL", dtBoolean}, {"INT", dtInteger}, {"BITSTR", dtBit}, {"OCTSTR", dtOctetString},
  {"NULL", dtNull}, {"OID", dtObjectIdentifier}, {"ENUM", dtEnumerated},
  {"UTF8STR", dtUTF8String}, {"NUMERICSTR", dtNumericString}, {"PRINTSTR", dtPrintableString},
  {"TELETEXSTR", dtTeletexString}, {"VIDEOTEXSTR", dtVideotexString}, {"IA5STR", dtIA5String},
  {"GRAPHICSTR", dtGraphicString}, {"VISIBLESTR", dtVisibleString},
  {"GENERALSTR", dtGeneralString}, {"UNIVERSALSTR", dtUniversalString},
  {"BMPSTR", dtBMPString}, {"UTCTIME", dtUTCTime}, {"GENTIME", dtGeneralizedTime},
};

constexpr std::string_view cStructureKeywords[] = {
  "SEQ", "SET", "OF", "ARRAY", "CHOICE", "ANY", "OPTIONAL", "IMPLICIT",
};
// clang-format on

}  // namespace

uint8_t ZqASN1UniversalTag(TZqASN1DataType DataType) {
  for (const auto& t : cTypeTags)
    if (t.DataType == DataType) return t.Tag;
  return 0;
}

TZqASN1DataType ZqASN1TypeOfTag(uint8_t Tag) {
  for (const auto& t : cTypeTags)
    if (t.Tag == Tag) return t.DataType;
  return dtAny;
}

// ---- Template compiler ----

namespace {

std::shared_ptr<const TZqASN1Node> CompiledSubTemplate(size_t Index);

bool IsKeyword(std::string_view Word) {
  for (const auto& k : cPrimitiveKeywords)
    if (k.Text == Word) return true;
  return std::find(std::begin(cStructureKeywords), std::end(cStructureKeywords), Word) !=
         std::end(cStructureKeywords);
}

int32_t SubTemplateIndex(std::string_view Word) {
  auto texts = ZqASN1SubTemplateTexts();
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i].Name == Word) return static_cast<int32_t>(i);
  return -1;
}

bool IsIdentStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsIdentChar(char C) { return IsIdentStart(C) || (C >= '0' && C <= '9') || C == '-'; }

class TTemplateParser {
 public:
  // Only sub-templates listed before SubLimit may be referred to, so that no sub-template
  // reaches itself.
  TTemplateParser(std::string_view Text, size_t SubLimit) : FText(Text), FSubLimit(SubLimit) {}

  std::shared_ptr<const TZqASN1Node> ParseTemplate() {
    std::vector<std::shared_ptr<const TZqASN1Node>> elements;
    elements.push_back(ParseElement(1));
    while (Peek() == ",") {
      Next();
      elements.push_back(ParseElement(1));
    }
    if (!Peek().empty()) ZqASN1Malformed();
    if (elements.size() == 1 && elements[0]->Name.empty()) return elements[0];
    auto bare = std::make_shared<TZqASN1Node>();
    bare->DataType = dtSequence;
    bare->Bare = true;
    bare->Members = std::move(elements);
    return bare;
  }

 private:
  // The next token without taking it: a word, a number, one of "{}[],", or "" at the end.
  std::string_view Peek() {
    size_t save = FPos;
    std::string_view t = Next();
    FPos = save;
    return t;
  }
  std::string_view Next() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' ||
                                   FText[FPos] == '\n' || FText[FPos] == '\r'))
      ++FPos;
    if (FPos >= FText.size()) return {};
    size_t start = FPos;
    char c = FText[FPos];
    if (IsIdentStart(c)) {
      while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
    } else if (c >= '0' && c <= '9') {
      while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
    } else if (std::string_view("{}[],").find(c) != std::string_view::npos) {
      ++FPos;
    } else {
      ZqASN1Malformed();
    }
    return FText.substr(start, FPos - start);
  }
  void Expect(std::string_view Token) {
    if (Next() != Token) ZqASN1Malformed();
  }
  // A token that can begin an element after a name.
  static bool StartsElement(std::string_view Token) {
    return !Token.empty() && (Token == "[" || IsIdentStart(Token[0]));
  }

  std::shared_ptr<const TZqASN1Node> ParseElement(int32_t Depth) {
    if (Depth > cZqASN1MaxDepth) ZqASN1Malformed();
    std::string name;
    std::string_view t = Peek();
    if (!t.empty() && IsIdentStart(t[0]) && !IsKeyword(t)) {
      size_t save = FPos;
      Next();
      // A sub-template name alone is the element's type, not its name.
      if (IsSubTemplate(t) && !StartsElement(Peek()))
        FPos = save;
      else
        name = std::string(t);
    }
    bool optional = false;
    if (Peek() == "OPTIONAL") {
      Next();
      optional = true;
    }
    int32_t tagNumber = -1;
    bool implicit = false;
    if (Peek() == "[") {
      Next();
      std::string_view n = Next();
      if (n.empty() || n[0] < '0' || n[0] > '9' || n.size() > 2) ZqASN1Malformed();
      tagNumber = 0;
      for (char c : n) tagNumber = tagNumber * 10 + (c - '0');
      if (tagNumber > 30) ZqASN1Malformed();
      Expect("]");
    }
    if (Peek() == "IMPLICIT") {
      Next();
      if (tagNumber < 0) ZqASN1Malformed();
      implicit = true;
    }
    auto node = ParseType(Depth);
    if (node->TagNumber >= 0 && tagNumber >= 0) ZqASN1Malformed();
    node->Name = std::move(name);
    node->Optional = optional;
    if (tagNumber >= 0) {
      node->TagNumber = tagNumber;
      node->Implicit = implicit;
      if (implicit) {
        if (node->DataType == dtAny || node->DataType == dtChoice ||
            node->DataType == dtImplicitArray)
          ZqASN1Malformed();
        bool structured = node->DataType == dtSequence || node->DataType == dtSet;
        node->Tag = static_cast<uint8_t>((structured ? 0xA0 : 0x80) + tagNumber);
      } else {
        node->OuterTag = static_cast<uint8_t>(0xA0 + tagNumber);
      }
    }
    return node;
  }

  std::shared_ptr<TZqASN1Node> ParseType(int32_t Depth) {
    std::string_view t = Next();
    auto node = std::make_shared<TZqASN1Node>();
    if (t == "SEQ" || t == "SET") {
      node->DataType = t == "SEQ" ? dtSequence : dtSet;
      node->Tag = ZqASN1UniversalTag(node->DataType);
      if (Peek() == "OF") {
        Next();
        node->IsArray = true;
        node->Members.push_back(ParseElement(Depth + 1));
      } else {
        Expect("{");
        if (Peek() != "}") ParseMembers(*node, Depth);
        Expect("}");
      }
    } else if (t == "ARRAY") {
      Expect("OF");
      node->DataType = dtImplicitArray;
      node->IsArray = true;
      node->Members.push_back(ParseElement(Depth + 1));
    } else if (t == "CHOICE") {
      node->DataType = dtChoice;
      Expect("{");
      ParseMembers(*node, Depth);
      Expect("}");
    } else if (t == "ANY") {
      node->DataType = dtAny;
    } else {
      for (const auto& k : cPrimitiveKeywords)
        if (k.Text == t) {
          node->DataType = k.DataType;
          node->Tag = ZqASN1UniversalTag(k.DataType);
          return node;
        }
      int32_t sub = SubTemplateIndex(t);
      if (!IsSubTemplate(t)) ZqASN1Malformed();
      // Sub-templates are compiled once; the element shares their members.
      *node = *CompiledSubTemplate(static_cast<size_t>(sub));
    }
    return node;
  }

  void ParseMembers(TZqASN1Node& Node, int32_t Depth) {
    Node.Members.push_back(ParseElement(Depth + 1));
    while (Peek() == ",") {
      Next();
      Node.Members.push_back(ParseElement(Depth + 1));
    }
  }

  bool IsSubTemplate(std::string_view Word) const {
    int32_t index = SubTemplateIndex(Word);
    return index >= 0 && static_cast<size_t>(index) < FSubLimit;
  }

  std::string_view FText;
  size_t FSubLimit;
  size_t FPos = 0;
};

struct TCompiledSlot {
  std::once_flag Once;
  std::shared_ptr<const TZqASN1Node> Node;
};

std::shared_ptr<const TZqASN1Node> CompiledSubTemplate(size_t Index) {
  static TCompiledSlot slots[16];
  auto texts = ZqASN1SubTemplateTexts();
  if (Index >= texts.size() || Index >= std::size(slots))
    throw EZqError(TZqErrorCode::seInternalError);
  TCompiledSlot& slot = slots[Index];
  std::call_once(slot.Once, [&] {
    auto root = TTemplateParser(texts[Index].Text, Index).ParseTemplate();
    // A sub-template is one untagged, unnamed element.
    if (root->Bare || root->TagNumber >= 0 || !root->Name.empty()) ZqASN1Malformed();
    slot.Node = std::move(root);
  });
  return slot.Node;
}

}  // namespace

std::shared_ptr<const TZqASN1Template> TZqASN1Template::Compile(std::string_view Text) {
  return std::make_shared<const TZqASN1Template>(
      TTemplateParser(Text, ZqASN1SubTemplateTexts().size()).ParseTemplate());
}

std::string_view TZqASN1Template::DescriptionText(TZqASN1Description Description) {
  return ZqASN1DescriptionText(Description);
}

const TZqASN1Template& TZqASN1Template::ForDescription(TZqASN1Description Description) {
  struct TSlot {
    std::once_flag Once;
    std::shared_ptr<const TZqASN1Template> Template;
  };
  static TSlot slots[cZqASN1DescriptionCount];
  auto index = static_cast<size_t>(Description);
  if (index >= std::size(slots)) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TSlot& slot = slots[index];
  std::call_once(slot.Once, [&] { slot.Template = Compile(ZqASN1DescriptionText(Description)); });
  return *slot.Template;
}

// ---- Sources ----

TZqASN1MemorySource::TZqASN1MemorySource(std::span<const uint8_t> Data)
    : FData(Data.begin(), Data.end()) {
  Start = 0;
  End = static_cast<int64_t>(FData.size());
}

void TZqASN1MemorySource::Fetch(int64_t Pos, int64_t Count, uint8_t* Out) {
  if (Pos < Start || Count < 0 || Pos + Count > End) throw EZqError(TZqErrorCode::seInternalError);
  if (Count) std::memcpy(Out, FData.data() + Pos, static_cast<size_t>(Count));
}

TZqASN1StreamSource::TZqASN1StreamSource(TStream& Stream) : FStream(&Stream) {
  Start = Stream.GetPosition();
  End = std::max(Start, Stream.GetSize());
}

void TZqASN1StreamSource::Fetch(int64_t Pos, int64_t Count, uint8_t* Out) {
  if (Pos < Start || Count < 0 || Pos + Count > End) throw EZqError(TZqErrorCode::seInternalError);
  if (Count == 0) return;
  if (Pos >= FWindowPos && Pos + Count <= FWindowPos + FWindowLen) {
    std::memcpy(Out, FWindow.data() + (Pos - FWindowPos), static_cast<size_t>(Count));
    return;
  }
  if (Count > cWindow) {
    FStream->SetPosition(Pos);
    FStream->ReadBuffer(Out, Count);
    return;
  }
  FWindow.resize(static_cast<size_t>(cWindow));
  FWindowPos = Pos;
  FWindowLen = std::min(cWindow, End - Pos);
  FStream->SetPosition(Pos);
  FStream->ReadBuffer(FWindow.data(), FWindowLen);
  std::memcpy(Out, FWindow.data(), static_cast<size_t>(Count));
}

// ---- Headers ----

TZqASN1Header ZqASN1ReadHeader(TZqASN1Source& Source, int64_t Pos, int64_t Limit) {
  // Identifier (at most 5 octets) and length (at most 5 octets).
  uint8_t buf[10];
  int64_t avail = std::min<int64_t>(sizeof buf, Limit - Pos);
  if (avail < 2) ZqASN1Malformed();
  Source.Fetch(Pos, avail, buf);
  TZqASN1Header h;
  h.Pos = Pos;
  h.Tag = buf[0];
  h.Constructed = (buf[0] & 0x20) != 0;
  int64_t i = 1;
  if ((buf[0] & 0x1F) == 0x1F) {
    // High tag number: continuation octets up to one without bit 8.
    for (;;) {
      if (i >= avail || i > 4) ZqASN1Malformed();
      if ((buf[i++] & 0x80) == 0) break;
    }
  }
  h.IdLen = static_cast<uint8_t>(i);
  if (i >= avail) ZqASN1Malformed();
  uint8_t first = buf[i++];
  int64_t length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    int32_t n = first & 0x7F;
    // Indefinite length (0x80) and more than 4 length octets are not DER.
    if (n == 0 || n > 4 || i + n > avail) ZqASN1Malformed();
    for (int32_t k = 0; k < n; ++k) length = (length << 8) | buf[i++];
    if (length > cZqASN1MaxLength) ZqASN1Malformed();
  }
  h.ContentPos = Pos + i;
  h.Length = length;
  h.End = h.ContentPos + length;
  if (h.End > Limit) ZqASN1Malformed();
  return h;
}

void ZqASN1CheckElements(TZqASN1Source& Source, int64_t Pos, int64_t Limit, int32_t Depth) {
  while (Pos < Limit) {
    if (Depth > cZqASN1MaxDepth) ZqASN1Malformed();
    TZqASN1Header h = ZqASN1ReadHeader(Source, Pos, Limit);
    if (h.Constructed) ZqASN1CheckElements(Source, h.ContentPos, h.End, Depth + 1);
    Pos = h.End;
  }
}

int64_t ZqASN1LengthSize(int64_t Length) {
  int64_t n = 1;
  if (Length >= 0x80)
    for (int64_t v = Length; v; v >>= 8) ++n;
  return n;
}

void ZqASN1AppendLength(TBytes& Out, int64_t Length) {
  if (Length < 0x80) {
    Out.push_back(static_cast<uint8_t>(Length));
    return;
  }
  int64_t octets = ZqASN1LengthSize(Length) - 1;
  Out.push_back(static_cast<uint8_t>(0x80 | octets));
  for (int64_t k = octets - 1; k >= 0; --k) Out.push_back(static_cast<uint8_t>(Length >> (8 * k)));
}

}  // namespace tvx
