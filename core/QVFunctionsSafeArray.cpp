// Checks of safe-array result codes.
#include "core/QVFunctionsSafeArray.h"

#include "core/QVTypes.h"

namespace tvx {

int32_t SafeArrayCheck(int32_t Code) {
  // Failure codes have the top bit set and so are negative as int32_t; zero and positive codes go
  // back to the caller unchanged.
  if (Code >= 0) return Code;
  switch (Code) {
    case VAR_BADINDEX:
      throw ESafeArrayBoundsError(Code, ResText(QVTypesConsts::SSafeArrayBoundsError));
    case VAR_ARRAYISLOCKED:
      throw ESafeArrayLockedError(Code, ResText(QVTypesConsts::SSafeArrayLockedError));
    default:
      throw ESafeArrayError(Code, std::string());
  }
}

}  // namespace tvx
