// Base classes of the run-time.
#include "core/RtlClasses.h"

namespace tvx {

void TPersistent::Assign(const TPersistent& Source) { Source.AssignTo(*this); }


void TPersistent::AssignTo(TPersistent& Dest) const { Dest.RaiseAssignError(this); }

void TPersistent::RaiseAssignError(const TPersistent* Source) const {
  throw EConvertError(SAssignError, {Source ? Source->ClassName() : "nil", ClassName()});
}

void AssignPersistent(const TPersistent* Source, TPersistent& Dest) {
  if (Source == nullptr) Dest.RaiseAssignError(nullptr);
  Dest.Assign(*Source);
}

}  // namespace tvx
