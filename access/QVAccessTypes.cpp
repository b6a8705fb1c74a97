// The root object, the unit's assertion and the property-value conversions.
#include "access/QVAccessTypes.h"

#include "core/RtlStrings.h"

namespace tvx {

void QVAccessAssert(std::string_view Text, std::source_location Where) {
  throw EAssertionFailed(Format("%s, line %d", {QVAccessUnit, Where.line()}), Text);
}

void TQVObjectDeleter::operator()(TQVObject* Object) const noexcept {
  if (Object == nullptr) return;
  try {
    Object->BeforeDestruction();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the object goes in any case
  }
  delete Object;
}

bool TQVObject::SetProp(int32_t Prop, const Variant&) { QVAccessAssert(IntToStr(Prop)); }

bool TQVObject::GetProp(int32_t Prop, Variant& Value) {
  Value.Clear();
  QVAccessAssert(IntToStr(Prop));
}

// ---------------------------------------------------------------------------------------------
// Conversions

namespace {

template <typename F>
auto Converted(F&& Convert) {
  try {
    return Convert();
  } catch (const EVariantError& E) {
    throw EConvertError(E.Message);
  }
}

}  // namespace

std::string PropAsString(const Variant& Value) {
  return Converted([&] { return Value.AsString(); });
}

bool PropAsBoolean(const Variant& Value) {
  return Converted([&] { return Value.AsBoolean(); });
}

int32_t PropAsInteger(const Variant& Value) {
  return Converted([&] { return Value.AsInteger(); });
}

uint8_t PropAsByte(const Variant& Value) {
  return static_cast<uint8_t>(static_cast<uint32_t>(PropAsInteger(Value)) & 0xFF);
}

uint8_t PropAsOrdinal(const Variant& Value, int32_t Count, std::string_view TypeName) {
  const int32_t ordinal = PropAsInteger(Value);
  if (ordinal < 0 || ordinal >= Count)
    throw EConvertError(QVAccessConsts::SInvalidOrdinal, {ordinal, TypeName});
  return static_cast<uint8_t>(ordinal);
}

}  // namespace tvx
