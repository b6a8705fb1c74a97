// The data-access model in one include: ids, enumerations and the root object, the option
// records, tables and columns information, the SQL dialect object, the transaction, the
// connection and connection strings, the catalog and the loader.
#pragma once

#include "access/QVAccessConnection.h"
#include "access/QVAccessLoader.h"
#include "access/QVAccessMetaData.h"
#include "access/QVAccessOptions.h"
#include "access/QVAccessSQLInfo.h"
#include "access/QVAccessTables.h"
#include "access/QVAccessTransaction.h"
#include "access/QVAccessTypes.h"
#include "access/QVConnectionString.h"
