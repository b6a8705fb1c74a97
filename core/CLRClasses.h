// The helper classes: their exceptions, code points of 8-bit text, and (included at the end)
// cancellation, builders, encodings, memory and streams.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/CLRClassesExceptions.h"
#include "core/Rtl.h"

namespace tvx {

// The code of the 8-bit character S[Index] (1-based); CharLength becomes 1. An Index outside
// 1 .. Length(S) raises EArgumentOutOfRangeException
// "String index out of range (Index).  Must be >= 1 and <= Length(S)".
uint32_t ConvertToUtf32(std::string_view S, int32_t Index, int32_t& CharLength);

}  // namespace tvx

#include "core/CLRClassesBuilder.h"
#include "core/CLRClassesCancellation.h"
#include "core/CLRClassesEncoding.h"
#include "core/CLRClassesMemory.h"
#include "core/CLRClassesStream.h"
