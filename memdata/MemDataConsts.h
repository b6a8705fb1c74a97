// Messages of the record store unit.
#pragma once

#include <string_view>

#include "core/Rtl.h"

namespace tvx {

inline constexpr TResString SMemoryCantBeAllocated{
    "daconsts.smemorycantbeallocated", "Memory can't be allocated for %s rows, size of %s each"};
inline constexpr TResString SInvalidBlob{"daconsts.sinvalidblob", "Invalid BLOB"};
inline constexpr TResString SBlobMustBeCached{"daconsts.sblobmustbecached",
                                              "Blob must be in cached mode"};
inline constexpr TResString SInvalidSharedObject{"daconsts.sinvalidsharedobject",
                                                 "Invalid SharedObject"};
inline constexpr TResString SInvalidBlobPosition{"daconsts.sinvalidblobposition",
                                                 "Invalid BLOB position"};
inline constexpr TResString SFieldNotFound{"daconsts.sfieldnotfound", "Field %s not found"};
inline constexpr TResString SAttributeNotFount{"daconsts.sattributenotfount",
                                               "Attribute %s not found"};
inline constexpr TResString SRecordTooLarge{"daconsts.srecordtoolarge", "Record is too large"};
inline constexpr TResString SBlobTooLarge{"daconsts.sblobtoolarge", "BLOB is too large"};
inline constexpr TResString SOutOfMemory{"daconsts.soutofmemory", "Out of memory"};
// The argument that an out-of-range byte copy names.
inline constexpr TResString SCopyCountArg{"memutils.scopycountarg", "Count"};
inline constexpr TResString SStrHeapRefOverflow{"daconsts.sstrheaprefoverflow",
                                                "String heap block has too many references"};

// Source unit named by the record store's assertion failures.
inline constexpr std::string_view MemDataUnit = "MemData";

// Raises the record store's assertion failure with Text.
[[noreturn]] void MemDataAssert(std::string_view Text);

// Raises EOutOfMemory: a block, page, piece or buffer could not be had.
[[noreturn]] void RaiseOutOfMemory();

// Raises a plain Exception with Msg.
[[noreturn]] void DatabaseError(const std::string& Msg);

}  // namespace tvx
