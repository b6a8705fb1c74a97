// The in-memory record store.
#pragma once

#include "memdata/MemDataConsts.h"
#include "memdata/MemDataRaw.h"
#include "memdata/MemDataBlock.h"
#include "memdata/MemDataHeap.h"
