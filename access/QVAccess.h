// The data-access model's foundations in one include: ids, enumerations and the root object,
// the connection option records, tables and columns information and the SQL dialect object.
#pragma once

#include "access/QVAccessOptions.h"
#include "access/QVAccessTypes.h"
