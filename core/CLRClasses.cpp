// General exception classes of the helper classes.
#include "core/CLRClasses.h"

namespace tvx {

namespace {

// Bundles several exceptions into one, copies such bundles, rebuilds a caught exception as a new
// owned object, and reads single codes from 8-bit text. A bundle's message is the inner messages
// joined by CRLF, computed once at construction and kept with the list it owns. Copying clones
// each inner exception, so two bundles share none; null entries stay null and leave a blank line
// in the message.
std::string JoinMessages(const std::vector<std::unique_ptr<Exception>>& List) {
  std::string msg;
  for (size_t i = 0; i < List.size(); ++i) {
    if (i > 0) msg.append("\r\n");
    if (List[i]) msg.append(List[i]->Message);
  }
  return msg;
}

std::vector<std::unique_ptr<Exception>> CloneAll(
    const std::vector<std::unique_ptr<Exception>>& List) {
  std::vector<std::unique_ptr<Exception>> copy;
  copy.reserve(List.size());
  for (const auto& e : List) copy.push_back(e ? e->Clone() : nullptr);
  return copy;
}

}  // namespace

// The base is initialised before the member, so the messages are joined while Exceptions still
// holds its elements; only then is the list moved.
AggregateException::AggregateException(std::vector<std::unique_ptr<Exception>> Exceptions)
    : Exception(JoinMessages(Exceptions)), InnerExceptions(std::move(Exceptions)) {}

AggregateException::AggregateException(const AggregateException& Other)
    : Exception(Other), InnerExceptions(CloneAll(Other.InnerExceptions)) {}

AggregateException& AggregateException::operator=(const AggregateException& Other) {
  if (this != &Other) {
    Exception::operator=(Other);
    InnerExceptions = CloneAll(Other.InnerExceptions);
  }
  return *this;
}

bool InheritsFromName(const Exception* Obj, std::string_view ClassName) {
  return Obj != nullptr && Obj->InheritsFromName(ClassName);
}

std::unique_ptr<Exception> ConvertException(const Exception* E) {
  if (E == nullptr) return nullptr;
  // The first matching type wins, and only the message is carried over. A type outside this list
  // comes back as a plain Exception.
  if (IsClass<ArgumentException>(E)) return std::make_unique<ArgumentException>(E->Message);
  if (IsClass<InvalidDataException>(E)) return std::make_unique<InvalidDataException>(E->Message);
  if (IsClass<InvalidOperationException>(E))
    return std::make_unique<InvalidOperationException>(E->Message);
  if (IsClass<JSONException>(E)) return std::make_unique<JSONException>(E->Message);
  if (IsClass<OperationCanceledException>(E))
    return std::make_unique<OperationCanceledException>(E->Message);
  return std::make_unique<Exception>(E->Message);
}

uint32_t ConvertToUtf32(std::string_view S, int32_t Index, int32_t& CharLength) {
  int64_t len = static_cast<int64_t>(S.size());
  if (Index < 1 || Index > len)
    throw EArgumentOutOfRangeException(SStringIndexOutOfRange, {Index, 1, len});
  CharLength = 1;
  // The cast keeps bytes above 127 positive: 0xE9 gives 233, not a sign-extended value.
  return static_cast<unsigned char>(S[static_cast<size_t>(Index - 1)]);
}

}  // namespace tvx
