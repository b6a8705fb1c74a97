// Pieces of the ASN.1 engine shared by its source files: compiled template nodes, the byte
// sources that DER is parsed from and the DER header reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/asn1/ZqASN1.h"

namespace tvx {

// One element of a compiled template. Nodes never change after compiling and are shared by
// every template that uses them.
struct TZqASN1Node {
  std::string Name;
  TZqASN1DataType DataType = dtAny;
  bool Optional = false;
  bool IsArray = false;  // SEQ OF, SET OF, ARRAY OF: Members[0] is the item
  bool Bare = false;     // a member list without a header (a template's top level)
  int32_t TagNumber = -1;
  bool Implicit = false;
  uint8_t Tag = 0;       // identifier octet of the element itself; 0: none fixed
  uint8_t OuterTag = 0;  // explicit tag around the element; 0: none
  std::vector<std::shared_ptr<const TZqASN1Node>> Members;

  bool HasHeader() const { return !Bare && DataType != dtImplicitArray; }
};

// The text of a named sub-template, and the list of them.
struct TZqASN1SubTemplateText {
  std::string_view Name;
  std::string_view Text;
};
std::span<const TZqASN1SubTemplateText> ZqASN1SubTemplateTexts();
std::string_view ZqASN1DescriptionText(TZqASN1Description Description);

// Where parsed DER comes from: positions Start to End of a memory copy or of a stream.
class TZqASN1Source {
 public:
  virtual ~TZqASN1Source() = default;
  // Exactly Count bytes at Pos (Start <= Pos, Pos + Count <= End, checked by the callers).
  virtual void Fetch(int64_t Pos, int64_t Count, uint8_t* Out) = 0;
  virtual TStream* GetStream() const { return nullptr; }
  int64_t Start = 0;
  int64_t End = 0;
};

class TZqASN1MemorySource final : public TZqASN1Source {
 public:
  explicit TZqASN1MemorySource(std::span<const uint8_t> Data);
  void Fetch(int64_t Pos, int64_t Count, uint8_t* Out) override;

 private:
  TBytes FData;
};

// Reads a stream through a small window, so headers cost one read and large contents that
// are skipped are never read.
class TZqASN1StreamSource final : public TZqASN1Source {
 public:
  explicit TZqASN1StreamSource(TStream& Stream);
  void Fetch(int64_t Pos, int64_t Count, uint8_t* Out) override;
  TStream* GetStream() const override { return FStream; }

 private:
  static constexpr int64_t cWindow = 4096;
  TStream* FStream;
  TBytes FWindow;
  int64_t FWindowPos = 0;
  int64_t FWindowLen = 0;
};

// A DER element's identifier and length octets.
struct TZqASN1Header {
  int64_t Pos = 0;         // first identifier octet
  int64_t ContentPos = 0;  // first content octet
  int64_t Length = 0;
  int64_t End = 0;    // just after the contents
  uint8_t Tag = 0;    // first identifier octet
  uint8_t IdLen = 1;  // identifier octets
  bool Constructed = false;
};

// Reads the header at Pos of an element that must end by Limit; seWrongDataFormat for
// anything that is no well-formed definite-length DER header inside the limit.
TZqASN1Header ZqASN1ReadHeader(TZqASN1Source& Source, int64_t Pos, int64_t Limit);
// Walks the elements from Pos to Limit (each nested one too) and raises seWrongDataFormat
// unless they are well formed; Depth is the nesting of the first level.
void ZqASN1CheckElements(TZqASN1Source& Source, int64_t Pos, int64_t Limit, int32_t Depth);
// The minimal DER length octets of Length.
void ZqASN1AppendLength(TBytes& Out, int64_t Length);
int64_t ZqASN1LengthSize(int64_t Length);

[[noreturn]] inline void ZqASN1Malformed() { throw EZqError(TZqErrorCode::seWrongDataFormat); }

}  // namespace tvx
