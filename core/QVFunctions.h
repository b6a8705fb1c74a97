// All QVFunctions areas.
#pragma once

#include "core/QVFunctionsDate.h"
