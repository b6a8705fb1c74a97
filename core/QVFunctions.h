// All QVFunctions areas.
#pragma once

#include "core/QVFunctionsBcd.h"
#include "core/QVFunctionsDate.h"
#include "core/QVFunctionsEncoding.h"
#include "core/QVFunctionsGuid.h"
#include "core/QVFunctionsHex.h"
#include "core/QVFunctionsMem.h"
#include "core/QVFunctionsSafeArray.h"
#include "core/QVFunctionsStr.h"
#include "core/QVFunctionsThread.h"
