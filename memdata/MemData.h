// The in-memory record store.
#pragma once

#include "memdata/MemDataBlob.h"
#include "memdata/MemDataBlock.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataFields.h"
#include "memdata/MemDataFilter.h"
#include "memdata/MemDataHeap.h"
#include "memdata/MemDataList.h"
#include "memdata/MemDataObjects.h"
#include "memdata/MemDataRaw.h"
#include "memdata/MemDataShared.h"
#include "memdata/MemDataStore.h"
#include "memdata/MemDataTypes.h"
