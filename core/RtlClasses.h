// Base classes of the run-time: the assignable object (the Assign / AssignTo copy protocol).
#pragma once

#include "core/Rtl.h"

namespace tvx {

inline constexpr TResString SAssignError{"rtl.sassignerror", "Cannot assign a %s to a %s"};

// An object that can copy another into itself. Assign asks Source to copy itself through
// AssignTo; a class that knows its sources overrides Assign, one that knows its destinations
// overrides AssignTo. When neither knows the pair, EConvertError
// "Cannot assign a <source class> to a <destination class>".
class TPersistent {
 public:
  TPersistent() = default;
  virtual ~TPersistent() = default;

  virtual const char* ClassName() const noexcept { return "TPersistent"; }
  virtual void Assign(const TPersistent& Source);
  virtual void AssignTo(TPersistent& Dest) const;
  // The assign error for Source (null names "nil") into this object.
  [[noreturn]] void RaiseAssignError(const TPersistent* Source) const;

 protected:
  TPersistent(const TPersistent&) = default;
  TPersistent& operator=(const TPersistent&) = default;
};

// Dest.Assign(Source); a null Source raises the assign error.
void AssignPersistent(const TPersistent* Source, TPersistent& Dest);

}  // namespace tvx
