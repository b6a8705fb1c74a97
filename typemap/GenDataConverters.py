#!/usr/bin/env python3
"""Writes the converter procedure declarations and the standard converter table.

Outputs, in this folder:
  QVDataConverters.h        the TDataConverters class: one static member per procedure
  QVDataConvertersTable.cpp the (name, procedure, implemented) table and the stubs
  QVDataTypeMapTable.cpp    the standard on-demand registrations of TConverterManager

A procedure listed in IMPLEMENTED has a hand-written body elsewhere in typemap/; every other
one gets a stub that writes nothing and answers csInvalidDataMapping. When a body lands, add
its name to IMPLEMENTED and run this script again (python3 typemap/GenDataConverters.py).
"""

import os
import shutil
import subprocess
import sys

# Procedures whose bodies are written by hand.
IMPLEMENTED = {
    "BytesToBCD",
    "BytesToBlob",
    "BytesToBoolean",
    "BytesToBytes",
    "BytesToDate",
    "BytesToDateTime",
    "BytesToExtBytes",
    "BytesToExtString",
    "BytesToExtVarBytes",
    "BytesToExtWideString",
    "BytesToExtended",
    "BytesToFMTBCD",
    "BytesToFloat",
    "BytesToGuid",
    "BytesToInt16",
    "BytesToInt32",
    "BytesToInt64",
    "BytesToInt8",
    "BytesToSQLTimeStamp",
    "BytesToSQLTimeStampOffset",
    "BytesToSingle",
    "BytesToString",
    "BytesToTime",
    "BytesToUInt16",
    "BytesToUInt32",
    "BytesToUInt64",
    "BytesToUInt8",
    "BytesToVarBytes",
    "BytesToVariant",
    "BytesToWideString",
    "ExtBytesToBCD",
    "ExtBytesToBlob",
    "ExtBytesToBoolean",
    "ExtBytesToBytes",
    "ExtBytesToDate",
    "ExtBytesToDateTime",
    "ExtBytesToExtBytes",
    "ExtBytesToExtString",
    "ExtBytesToExtVarBytes",
    "ExtBytesToExtWideString",
    "ExtBytesToExtended",
    "ExtBytesToFMTBCD",
    "ExtBytesToFloat",
    "ExtBytesToGuid",
    "ExtBytesToInt16",
    "ExtBytesToInt32",
    "ExtBytesToInt64",
    "ExtBytesToInt8",
    "ExtBytesToSQLTimeStamp",
    "ExtBytesToSQLTimeStampOffset",
    "ExtBytesToSingle",
    "ExtBytesToString",
    "ExtBytesToTime",
    "ExtBytesToUInt16",
    "ExtBytesToUInt32",
    "ExtBytesToUInt64",
    "ExtBytesToUInt8",
    "ExtBytesToVarBytes",
    "ExtBytesToVariant",
    "ExtBytesToWideString",
    "ExtVarBytesToBCD",
    "ExtVarBytesToBlob",
    "ExtVarBytesToBoolean",
    "ExtVarBytesToBytes",
    "ExtVarBytesToDate",
    "ExtVarBytesToDateTime",
    "ExtVarBytesToExtBytes",
    "ExtVarBytesToExtString",
    "ExtVarBytesToExtVarBytes",
    "ExtVarBytesToExtWideString",
    "ExtVarBytesToExtended",
    "ExtVarBytesToFMTBCD",
    "ExtVarBytesToFloat",
    "ExtVarBytesToGuid",
    "ExtVarBytesToInt16",
    "ExtVarBytesToInt32",
    "ExtVarBytesToInt64",
    "ExtVarBytesToInt8",
    "ExtVarBytesToSQLTimeStamp",
    "ExtVarBytesToSQLTimeStampOffset",
    "ExtVarBytesToSingle",
    "ExtVarBytesToString",
    "ExtVarBytesToTime",
    "ExtVarBytesToUInt16",
    "ExtVarBytesToUInt32",
    "ExtVarBytesToUInt64",
    "ExtVarBytesToUInt8",
    "ExtVarBytesToVarBytes",
    "ExtVarBytesToVariant",
    "ExtVarBytesToWideString",
    "VarBytesToBCD",
    "VarBytesToBlob",
    "VarBytesToBoolean",
    "VarBytesToBytes",
    "VarBytesToDate",
    "VarBytesToDateTime",
    "VarBytesToExtBytes",
    "VarBytesToExtString",
    "VarBytesToExtVarBytes",
    "VarBytesToExtWideString",
    "VarBytesToExtended",
    "VarBytesToFMTBCD",
    "VarBytesToFloat",
    "VarBytesToGuid",
    "VarBytesToInt16",
    "VarBytesToInt32",
    "VarBytesToInt64",
    "VarBytesToInt8",
    "VarBytesToSQLTimeStamp",
    "VarBytesToSQLTimeStampOffset",
    "VarBytesToSingle",
    "VarBytesToString",
    "VarBytesToTime",
    "VarBytesToUInt16",
    "VarBytesToUInt32",
    "VarBytesToUInt64",
    "VarBytesToUInt8",
    "VarBytesToVarBytes",
    "VarBytesToVariant",
    "VarBytesToWideString",
    "BlobToBCD",
    "BlobToBlob",
    "BlobToBoolean",
    "BlobToBytes",
    "BlobToDate",
    "BlobToDateTime",
    "BlobToExtBytes",
    "BlobToExtString",
    "BlobToExtVarBytes",
    "BlobToExtWideString",
    "BlobToExtended",
    "BlobToFMTBCD",
    "BlobToFloat",
    "BlobToInt16",
    "BlobToInt32",
    "BlobToInt64",
    "BlobToInt8",
    "BlobToSQLTimeStamp",
    "BlobToSQLTimeStampOffset",
    "BlobToSingle",
    "BlobToString",
    "BlobToTime",
    "BlobToUInt16",
    "BlobToUInt32",
    "BlobToUInt64",
    "BlobToUInt8",
    "BlobToVarBytes",
    "BlobToVariant",
    "BlobToWideString",
    "MemoToBCD",
    "MemoToBoolean",
    "MemoToDate",
    "MemoToDateTime",
    "MemoToExtWideString",
    "MemoToExtended",
    "MemoToFMTBCD",
    "MemoToFloat",
    "MemoToInt16",
    "MemoToInt32",
    "MemoToInt64",
    "MemoToInt8",
    "MemoToSQLTimeStamp",
    "MemoToSQLTimeStampOffset",
    "MemoToSingle",
    "MemoToTime",
    "MemoToUInt16",
    "MemoToUInt32",
    "MemoToUInt64",
    "MemoToUInt8",
    "MemoToWideString",
    "WideMemoToBCD",
    "WideMemoToBoolean",
    "WideMemoToDate",
    "WideMemoToDateTime",
    "WideMemoToExtString",
    "WideMemoToExtWideString",
    "WideMemoToExtended",
    "WideMemoToFMTBCD",
    "WideMemoToFloat",
    "WideMemoToInt16",
    "WideMemoToInt32",
    "WideMemoToInt64",
    "WideMemoToInt8",
    "WideMemoToSQLTimeStamp",
    "WideMemoToSQLTimeStampOffset",
    "WideMemoToSingle",
    "WideMemoToString",
    "WideMemoToTime",
    "WideMemoToUInt16",
    "WideMemoToUInt32",
    "WideMemoToUInt64",
    "WideMemoToUInt8",
    "WideMemoToWideString",
    "SQLTimeStampToDate",
    "SQLTimeStampToTime",
    "SQLTimeStampToDateTime",
    "SQLTimeStampToString",
    "SQLTimeStampToExtString",
    "SQLTimeStampToWideString",
    "SQLTimeStampToExtWideString",
    "SQLTimeStampToMemo",
    "SQLTimeStampToWideMemo",
    "SQLTimeStampToBytes",
    "SQLTimeStampToVarBytes",
    "SQLTimeStampToExtBytes",
    "SQLTimeStampToExtVarBytes",
    "SQLTimeStampToBlob",
    "SQLTimeStampToSQLTimeStampOffset",
    "SQLTimeStampOffsetToDate",
    "SQLTimeStampOffsetToTime",
    "SQLTimeStampOffsetToDateTime",
    "SQLTimeStampOffsetToString",
    "SQLTimeStampOffsetToExtString",
    "SQLTimeStampOffsetToWideString",
    "SQLTimeStampOffsetToExtWideString",
    "SQLTimeStampOffsetToMemo",
    "SQLTimeStampOffsetToWideMemo",
    "SQLTimeStampOffsetToBytes",
    "SQLTimeStampOffsetToVarBytes",
    "SQLTimeStampOffsetToExtBytes",
    "SQLTimeStampOffsetToExtVarBytes",
    "SQLTimeStampOffsetToBlob",
    "SQLTimeStampOffsetToSQLTimeStamp",
    "GuidToString",
    "GuidToExtString",
    "GuidToWideString",
    "GuidToExtWideString",
    "GuidToBytes",
    "GuidToVarBytes",
    "GuidToExtBytes",
    "GuidToExtVarBytes",
    "DateToSQLTimeStamp",
    "DateToSQLTimeStampOffset",
    "DateToBytes",
    "DateToVarBytes",
    "DateToExtBytes",
    "DateToExtVarBytes",
    "DateToBlob",
    "DateToVariant",
    "TimeToSQLTimeStamp",
    "TimeToSQLTimeStampOffset",
    "TimeToBytes",
    "TimeToVarBytes",
    "TimeToExtBytes",
    "TimeToExtVarBytes",
    "TimeToBlob",
    "TimeToVariant",
    "DateTimeToSQLTimeStamp",
    "DateTimeToSQLTimeStampOffset",
    "DateTimeToBytes",
    "DateTimeToVarBytes",
    "DateTimeToExtBytes",
    "DateTimeToExtVarBytes",
    "DateTimeToBlob",
    "DateTimeToVariant",
    "DateToDateTime",
    "TimeToDateTime",
    "DateTimeToDate",
    "DateTimeToTime",
    "StringToDate",
    "StringToTime",
    "StringToDateTime",
    "StringToSQLTimeStamp",
    "StringToSQLTimeStampOffset",
    "ExtStringToDate",
    "ExtStringToTime",
    "ExtStringToDateTime",
    "ExtStringToSQLTimeStamp",
    "ExtStringToSQLTimeStampOffset",
    "WideStringToDate",
    "WideStringToTime",
    "WideStringToDateTime",
    "WideStringToSQLTimeStamp",
    "WideStringToSQLTimeStampOffset",
    "ExtWideStringToDate",
    "ExtWideStringToTime",
    "ExtWideStringToDateTime",
    "ExtWideStringToSQLTimeStamp",
    "ExtWideStringToSQLTimeStampOffset",
    "StringToString",
    "StringToExtString",
    "StringToWideString",
    "StringToExtWideString",
    "StringToWideMemo",
    "StringToBytes",
    "StringToVarBytes",
    "StringToExtBytes",
    "StringToExtVarBytes",
    "StringToVariant",
    "StringToGuid",
    "StringToBlob",
    "ExtStringToString",
    "ExtStringToExtString",
    "ExtStringToWideString",
    "ExtStringToExtWideString",
    "ExtStringToWideMemo",
    "ExtStringToBytes",
    "ExtStringToVarBytes",
    "ExtStringToExtBytes",
    "ExtStringToExtVarBytes",
    "ExtStringToVariant",
    "ExtStringToGuid",
    "ExtStringToBlob",
    "WideStringToString",
    "WideStringToExtString",
    "WideStringToWideString",
    "WideStringToExtWideString",
    "WideStringToWideMemo",
    "WideStringToBytes",
    "WideStringToVarBytes",
    "WideStringToExtBytes",
    "WideStringToExtVarBytes",
    "WideStringToVariant",
    "WideStringToGuid",
    "WideStringToBlob",
    "ExtWideStringToString",
    "ExtWideStringToExtString",
    "ExtWideStringToWideString",
    "ExtWideStringToExtWideString",
    "ExtWideStringToWideMemo",
    "ExtWideStringToBytes",
    "ExtWideStringToVarBytes",
    "ExtWideStringToExtBytes",
    "ExtWideStringToExtVarBytes",
    "ExtWideStringToVariant",
    "ExtWideStringToGuid",
    "ExtWideStringToBlob",
    "WideStringToMemo",
    "ExtWideStringToMemo",
    "StringToInt8",
    "StringToUInt8",
    "StringToInt16",
    "StringToUInt16",
    "StringToInt32",
    "StringToUInt32",
    "StringToInt64",
    "StringToUInt64",
    "StringToSingle",
    "StringToFloat",
    "StringToExtended",
    "StringToBCD",
    "StringToFMTBCD",
    "StringToBoolean",
    "ExtStringToInt8",
    "ExtStringToUInt8",
    "ExtStringToInt16",
    "ExtStringToUInt16",
    "ExtStringToInt32",
    "ExtStringToUInt32",
    "ExtStringToInt64",
    "ExtStringToUInt64",
    "ExtStringToSingle",
    "ExtStringToFloat",
    "ExtStringToExtended",
    "ExtStringToBCD",
    "ExtStringToFMTBCD",
    "ExtStringToBoolean",
    "WideStringToInt8",
    "WideStringToUInt8",
    "WideStringToInt16",
    "WideStringToUInt16",
    "WideStringToInt32",
    "WideStringToUInt32",
    "WideStringToInt64",
    "WideStringToUInt64",
    "WideStringToSingle",
    "WideStringToFloat",
    "WideStringToExtended",
    "WideStringToBCD",
    "WideStringToFMTBCD",
    "WideStringToBoolean",
    "ExtWideStringToInt8",
    "ExtWideStringToUInt8",
    "ExtWideStringToInt16",
    "ExtWideStringToUInt16",
    "ExtWideStringToInt32",
    "ExtWideStringToUInt32",
    "ExtWideStringToInt64",
    "ExtWideStringToUInt64",
    "ExtWideStringToSingle",
    "ExtWideStringToFloat",
    "ExtWideStringToExtended",
    "ExtWideStringToBCD",
    "ExtWideStringToFMTBCD",
    "ExtWideStringToBoolean",
    "BCDToBCD",
    "BCDToBlob",
    "BCDToBoolean",
    "BCDToBytes",
    "BCDToExtBytes",
    "BCDToExtString",
    "BCDToExtVarBytes",
    "BCDToExtWideString",
    "BCDToExtended",
    "BCDToFMTBCD",
    "BCDToFloat",
    "BCDToInt16",
    "BCDToInt32",
    "BCDToInt64",
    "BCDToInt8",
    "BCDToMemo",
    "BCDToSingle",
    "BCDToString",
    "BCDToUInt16",
    "BCDToUInt32",
    "BCDToUInt64",
    "BCDToUInt8",
    "BCDToVarBytes",
    "BCDToVariant",
    "BCDToWideMemo",
    "BCDToWideString",
    "BooleanToBCD",
    "BooleanToBlob",
    "BooleanToBytes",
    "BooleanToExtBytes",
    "BooleanToExtString",
    "BooleanToExtVarBytes",
    "BooleanToExtWideString",
    "BooleanToExtended",
    "BooleanToFMTBCD",
    "BooleanToFloat",
    "BooleanToInt16",
    "BooleanToInt32",
    "BooleanToInt64",
    "BooleanToInt8",
    "BooleanToMemo",
    "BooleanToSingle",
    "BooleanToString",
    "BooleanToUInt16",
    "BooleanToUInt32",
    "BooleanToUInt64",
    "BooleanToUInt8",
    "BooleanToVarBytes",
    "BooleanToVariant",
    "BooleanToWideMemo",
    "BooleanToWideString",
    "CurrencyToBCD",
    "ExtendedToBCD",
    "ExtendedToBlob",
    "ExtendedToBoolean",
    "ExtendedToBytes",
    "ExtendedToExtBytes",
    "ExtendedToExtString",
    "ExtendedToExtVarBytes",
    "ExtendedToExtWideString",
    "ExtendedToFMTBCD",
    "ExtendedToFloat",
    "ExtendedToInt16",
    "ExtendedToInt32",
    "ExtendedToInt64",
    "ExtendedToInt8",
    "ExtendedToMemo",
    "ExtendedToSingle",
    "ExtendedToString",
    "ExtendedToUInt16",
    "ExtendedToUInt32",
    "ExtendedToUInt64",
    "ExtendedToUInt8",
    "ExtendedToVarBytes",
    "ExtendedToVariant",
    "ExtendedToWideMemo",
    "ExtendedToWideString",
    "FMTBCDToBCDValue",
    "FMTBCDToBlob",
    "FMTBCDToBoolean",
    "FMTBCDToBytes",
    "FMTBCDToExtBytes",
    "FMTBCDToExtString",
    "FMTBCDToExtVarBytes",
    "FMTBCDToExtWideString",
    "FMTBCDToExtended",
    "FMTBCDToFMTBCD",
    "FMTBCDToFloat",
    "FMTBCDToInt16",
    "FMTBCDToInt32",
    "FMTBCDToInt64",
    "FMTBCDToInt8",
    "FMTBCDToMemo",
    "FMTBCDToSingle",
    "FMTBCDToString",
    "FMTBCDToUInt16",
    "FMTBCDToUInt32",
    "FMTBCDToUInt64",
    "FMTBCDToUInt8",
    "FMTBCDToVarBytes",
    "FMTBCDToVariant",
    "FMTBCDToWideMemo",
    "FMTBCDToWideString",
    "FloatToBCD",
    "FloatToBlob",
    "FloatToBoolean",
    "FloatToBytes",
    "FloatToCurrency",
    "FloatToExtBytes",
    "FloatToExtString",
    "FloatToExtVarBytes",
    "FloatToExtWideString",
    "FloatToExtended",
    "FloatToFMTBCD",
    "FloatToInt16",
    "FloatToInt32",
    "FloatToInt64",
    "FloatToInt8",
    "FloatToMemo",
    "FloatToSingle",
    "FloatToString",
    "FloatToUInt16",
    "FloatToUInt32",
    "FloatToUInt64",
    "FloatToUInt8",
    "FloatToVarBytes",
    "FloatToVariant",
    "FloatToWideMemo",
    "FloatToWideString",
    "Int16ToBCD",
    "Int16ToBlob",
    "Int16ToBoolean",
    "Int16ToBytes",
    "Int16ToExtBytes",
    "Int16ToExtString",
    "Int16ToExtVarBytes",
    "Int16ToExtWideString",
    "Int16ToExtended",
    "Int16ToFMTBCD",
    "Int16ToFloat",
    "Int16ToInt32",
    "Int16ToInt64",
    "Int16ToInt8",
    "Int16ToMemo",
    "Int16ToSingle",
    "Int16ToString",
    "Int16ToUInt16",
    "Int16ToUInt32",
    "Int16ToUInt64",
    "Int16ToUInt8",
    "Int16ToVarBytes",
    "Int16ToVariant",
    "Int16ToWideMemo",
    "Int16ToWideString",
    "Int32ToBCD",
    "Int32ToBlob",
    "Int32ToBoolean",
    "Int32ToBytes",
    "Int32ToExtBytes",
    "Int32ToExtString",
    "Int32ToExtVarBytes",
    "Int32ToExtWideString",
    "Int32ToExtended",
    "Int32ToFMTBCD",
    "Int32ToFloat",
    "Int32ToInt16",
    "Int32ToInt64",
    "Int32ToInt8",
    "Int32ToMemo",
    "Int32ToSingle",
    "Int32ToString",
    "Int32ToUInt16",
    "Int32ToUInt32",
    "Int32ToUInt64",
    "Int32ToUInt8",
    "Int32ToVarBytes",
    "Int32ToVariant",
    "Int32ToWideMemo",
    "Int32ToWideString",
    "Int64ToBCD",
    "Int64ToBlob",
    "Int64ToBoolean",
    "Int64ToBytes",
    "Int64ToExtBytes",
    "Int64ToExtString",
    "Int64ToExtVarBytes",
    "Int64ToExtWideString",
    "Int64ToExtended",
    "Int64ToFMTBCD",
    "Int64ToFloat",
    "Int64ToInt16",
    "Int64ToInt32",
    "Int64ToInt8",
    "Int64ToMemo",
    "Int64ToSingle",
    "Int64ToString",
    "Int64ToUInt16",
    "Int64ToUInt32",
    "Int64ToUInt64",
    "Int64ToUInt8",
    "Int64ToVarBytes",
    "Int64ToVariant",
    "Int64ToWideMemo",
    "Int64ToWideString",
    "Int8ToBCD",
    "Int8ToBlob",
    "Int8ToBoolean",
    "Int8ToBytes",
    "Int8ToExtBytes",
    "Int8ToExtString",
    "Int8ToExtVarBytes",
    "Int8ToExtWideString",
    "Int8ToExtended",
    "Int8ToFMTBCD",
    "Int8ToFloat",
    "Int8ToInt16",
    "Int8ToInt32",
    "Int8ToInt64",
    "Int8ToMemo",
    "Int8ToSingle",
    "Int8ToString",
    "Int8ToUInt16",
    "Int8ToUInt32",
    "Int8ToUInt64",
    "Int8ToUInt8",
    "Int8ToVarBytes",
    "Int8ToVariant",
    "Int8ToWideMemo",
    "Int8ToWideString",
    "SingleToBCD",
    "SingleToBlob",
    "SingleToBoolean",
    "SingleToBytes",
    "SingleToExtBytes",
    "SingleToExtString",
    "SingleToExtVarBytes",
    "SingleToExtWideString",
    "SingleToExtended",
    "SingleToFMTBCD",
    "SingleToFloat",
    "SingleToInt16",
    "SingleToInt32",
    "SingleToInt64",
    "SingleToInt8",
    "SingleToMemo",
    "SingleToString",
    "SingleToUInt16",
    "SingleToUInt32",
    "SingleToUInt64",
    "SingleToUInt8",
    "SingleToVarBytes",
    "SingleToVariant",
    "SingleToWideMemo",
    "SingleToWideString",
    "UInt16ToBCD",
    "UInt16ToBlob",
    "UInt16ToBoolean",
    "UInt16ToBytes",
    "UInt16ToExtBytes",
    "UInt16ToExtString",
    "UInt16ToExtVarBytes",
    "UInt16ToExtWideString",
    "UInt16ToExtended",
    "UInt16ToFMTBCD",
    "UInt16ToFloat",
    "UInt16ToInt16",
    "UInt16ToInt32",
    "UInt16ToInt64",
    "UInt16ToInt8",
    "UInt16ToMemo",
    "UInt16ToSingle",
    "UInt16ToString",
    "UInt16ToUInt32",
    "UInt16ToUInt64",
    "UInt16ToUInt8",
    "UInt16ToVarBytes",
    "UInt16ToVariant",
    "UInt16ToWideMemo",
    "UInt16ToWideString",
    "UInt32ToBCD",
    "UInt32ToBlob",
    "UInt32ToBoolean",
    "UInt32ToBytes",
    "UInt32ToExtBytes",
    "UInt32ToExtString",
    "UInt32ToExtVarBytes",
    "UInt32ToExtWideString",
    "UInt32ToExtended",
    "UInt32ToFMTBCD",
    "UInt32ToFloat",
    "UInt32ToInt16",
    "UInt32ToInt32",
    "UInt32ToInt64",
    "UInt32ToInt8",
    "UInt32ToMemo",
    "UInt32ToSingle",
    "UInt32ToString",
    "UInt32ToUInt16",
    "UInt32ToUInt64",
    "UInt32ToUInt8",
    "UInt32ToVarBytes",
    "UInt32ToVariant",
    "UInt32ToWideMemo",
    "UInt32ToWideString",
    "UInt64ToBCD",
    "UInt64ToBlob",
    "UInt64ToBoolean",
    "UInt64ToBytes",
    "UInt64ToExtBytes",
    "UInt64ToExtString",
    "UInt64ToExtVarBytes",
    "UInt64ToExtWideString",
    "UInt64ToExtended",
    "UInt64ToFMTBCD",
    "UInt64ToFloat",
    "UInt64ToInt16",
    "UInt64ToInt32",
    "UInt64ToInt64",
    "UInt64ToInt8",
    "UInt64ToMemo",
    "UInt64ToSingle",
    "UInt64ToString",
    "UInt64ToUInt16",
    "UInt64ToUInt32",
    "UInt64ToUInt8",
    "UInt64ToVarBytes",
    "UInt64ToVariant",
    "UInt64ToWideMemo",
    "UInt64ToWideString",
    "UInt8ToBCD",
    "UInt8ToBlob",
    "UInt8ToBoolean",
    "UInt8ToBytes",
    "UInt8ToExtBytes",
    "UInt8ToExtString",
    "UInt8ToExtVarBytes",
    "UInt8ToExtWideString",
    "UInt8ToExtended",
    "UInt8ToFMTBCD",
    "UInt8ToFloat",
    "UInt8ToInt16",
    "UInt8ToInt32",
    "UInt8ToInt64",
    "UInt8ToInt8",
    "UInt8ToMemo",
    "UInt8ToSingle",
    "UInt8ToString",
    "UInt8ToUInt16",
    "UInt8ToUInt32",
    "UInt8ToUInt64",
    "UInt8ToVarBytes",
    "UInt8ToVariant",
    "UInt8ToWideMemo",
    "UInt8ToWideString",
}

TYPE_NAMES = {
    1: "String", 2: "ExtString", 3: "WideString", 4: "ExtWideString",
    7: "Int8", 8: "Int16", 9: "Int32", 10: "Int64",
    11: "UInt8", 12: "UInt16", 13: "UInt32", 14: "UInt64",
    15: "Single", 16: "Float", 17: "Extended", 18: "Currency", 19: "BCD", 20: "FMTBCD",
    21: "Date", 22: "Time", 23: "DateTime", 24: "SQLTimeStamp", 25: "SQLTimeStampOffset",
    26: "Boolean", 27: "Bytes", 28: "VarBytes", 29: "ExtBytes", 30: "ExtVarBytes",
    31: "Blob", 32: "Memo", 33: "WideMemo", 34: "Variant", 39: "Guid",
}

NUMERIC = [7, 11, 8, 12, 9, 13, 10, 14, 15, 16, 18, 17]
TEXT = [1, 2, 3, 4]
BYTES = [27, 28, 29, 30]
BLOBS = [31, 32, 33]
DATES = [21, 22, 23, 24, 25]
TAIL = [19, 20, 1, 2, 3, 4, 27, 28, 30, 34]


def rows():
    """(source, destinations) in registration order."""
    yield 26, NUMERIC + TAIL
    for n in NUMERIC:
        yield n, [26] + [x for x in NUMERIC if x != n] + TAIL
    for s in (19, 20):
        yield s, [26] + NUMERIC + TAIL
    yield 21, [23, 24, 25, 1, 2, 3, 4, 27, 28, 30, 34]
    yield 22, [23, 24, 25, 1, 2, 3, 4, 27, 28, 30, 34]
    yield 23, [21, 22, 24, 25, 1, 2, 3, 4, 27, 28, 30, 34]
    yield 24, [21, 22, 23, 25, 1, 2, 3, 4, 27, 28, 30]
    yield 25, [21, 22, 23, 24, 1, 2, 3, 4, 27, 28, 30]
    for s in (1, 3, 2, 4):
        yield s, [26] + NUMERIC + [19, 20] + DATES + TEXT + [27, 28, 30, 34, 39]
    yield 32, [26] + NUMERIC + [19, 20] + DATES + TEXT + [33, 27, 28, 29, 30]
    yield 33, [26] + NUMERIC + [19, 20] + DATES + TEXT + [32, 27, 28, 29, 30]
    yield 31, [26] + NUMERIC + [19, 20] + DATES + TEXT + [32, 33, 27, 28, 30, 34]
    for s in BYTES:
        yield s, [26] + NUMERIC + [19, 20] + DATES + TEXT + [27, 28, 29, 30, 34, 31, 39]
    yield 34, [26] + NUMERIC + [19, 20, 21, 22, 23] + TEXT + [27, 28, 30]
    yield 39, [1, 2, 3, 4, 27, 28, 30]


def name(a, b, as_converter):
    """The procedure for (a, b); the Currency-to-BCD rule holds for a forward converter only."""
    if {a, b} == {16, 18}:
        return "FloatToCurrency"
    if as_converter and a == 18 and b == 19:
        return "CurrencyToBCD"
    a = 16 if a == 18 else a
    b = 16 if b == 18 else b
    n = TYPE_NAMES
    if a in BLOBS and b in BLOBS:
        return "BlobToBlob"
    if a in BLOBS and b in BYTES:
        return "BlobTo" + n[b]
    if a in (31, 32) and b in (1, 2):
        return "BlobTo" + n[b]
    if a in BYTES and b in BLOBS:
        return n[a] + "ToBlob"
    if a in (1, 2) and b in (31, 32):
        return n[a] + "ToBlob"
    if a == 20 and b == 19:
        return "FMTBCDToBCDValue"
    return n[a] + "To" + n[b]


def sizes(a, b):
    """(CalcLength, CalcScale) of the pair."""
    if a in (19, 20) and b in (19, 20):
        return "SameSize", "SameSize"
    if ((a in TEXT and b in TEXT) or (a in (1, 2) and b in (27, 28, 30)) or
            (a in BYTES and b in (1, 2)) or (a in BYTES and b in BYTES)):
        return "SameSize", None
    if a in (3, 4) and b in (27, 28, 30):
        return "DoubleSize", None
    if a in BYTES and b in (3, 4):
        return "HalfSize", None
    if b in (19, 20) and (a in TEXT or a in NUMERIC or a == 26 or a in BYTES):
        return "ZeroSize", "ZeroSize"
    if (b == 39 and (a in TEXT or a in BYTES)) or (a == 39 and b in TEXT + [27, 28, 30]):
        return "GuidTextSize", None
    return None, None


def pairs():
    out = []
    for s, dests in rows():
        for d in dests:
            out.append((s, d, name(s, d, True), name(d, s, False)) + sizes(s, d))
    return out


HEADER = """// {what}
// Generated by typemap/GenDataConverters.py; edit the script, not this file.
"""


def write(path, text):
    """Writes the text in the repository's format (clang-format, when it is installed)."""
    tool = shutil.which("clang-format")
    if tool:
        text = subprocess.run([tool, "--assume-filename=" + path], input=text, text=True,
                              capture_output=True, check=True).stdout
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    table = pairs()
    keys = [(p[0], p[1]) for p in table]
    assert len(table) == 748 and len(set(keys)) == 748, len(table)
    converters = {p[2] for p in table}
    procedures = sorted(converters | {p[3] for p in table})
    assert len(procedures) == 783 and len(converters) == 690, (len(procedures), len(converters))
    missing = IMPLEMENTED - set(procedures)
    assert not missing, missing

    # The class.
    h = [HEADER.format(what="The converter procedures of the standard table: TDataConverters."),
         "#pragma once\n\n#include <cstdint>\n#include <span>\n\n",
         '#include "memdata/MemDataConvert.h"\n#include "typemap/QVDataConverterHelpers.h"\n\n'
         "namespace tvx {\n\n",
         "// One entry of the procedure table: Implemented is false while the procedure is a stub\n"
         "// that writes nothing and answers csInvalidDataMapping.\n"
         "struct TConverterProcedureInfo {\n  const char* Name;\n  TConvertProcedure Procedure;\n"
         "  bool Implemented;\n};\n\n",
         "// The converters between the core data types; each reads and writes through the\n"
         "// conversion record only and raises nothing. The helpers they share come from the base.\n",
         "class TDataConverters : public TDataConverterHelpers {\n public:\n",
         "  // The name of a procedure of this class (\"\" for any other pointer), and whether it\n"
         "  // has a body yet.\n",
         "  static const char* ProcedureName(TConvertProcedure Procedure) noexcept;\n",
         "  static bool IsImplemented(TConvertProcedure Procedure) noexcept;\n",
         "  // Every procedure, by name.\n",
         "  static std::span<const TConverterProcedureInfo> ProcedureTable() noexcept;\n\n"]
    h += ["  static TConvertStatus %s(TConvertInfo& ConvertInfo);\n" % p for p in procedures]
    h.append("};\n\n}  // namespace tvx\n")
    write(os.path.join(here, "QVDataConverters.h"), "".join(h))

    # The procedure table and the stubs.
    c = [HEADER.format(what="The procedure table of TDataConverters and the stubs of the "
                       "procedures without a body."),
         '#include "typemap/QVDataConverters.h"\n\nnamespace tvx {\n\n']
    for p in procedures:
        if p not in IMPLEMENTED:
            c.append("TConvertStatus TDataConverters::%s(TConvertInfo&) { "
                     "return csInvalidDataMapping; }\n" % p)
    c.append("\nnamespace {\n\n// clang-format off\n"
             "constexpr TConverterProcedureInfo cProcedures[] = {\n")
    for p in procedures:
        c.append('    {"%s", &TDataConverters::%s, %s},\n'
                 % (p, p, "true" if p in IMPLEMENTED else "false"))
    c.append("};\n// clang-format on\n\nstatic_assert(std::size(cProcedures) == %d);\n\n"
             "}  // namespace\n\n" % len(procedures))
    c.append("std::span<const TConverterProcedureInfo> TDataConverters::ProcedureTable() noexcept {\n"
             "  return cProcedures;\n}\n\n"
             "const char* TDataConverters::ProcedureName(TConvertProcedure Procedure) noexcept {\n"
             "  for (const TConverterProcedureInfo& info : cProcedures)\n"
             "    if (info.Procedure == Procedure) return info.Name;\n"
             '  return "";\n}\n\n'
             "bool TDataConverters::IsImplemented(TConvertProcedure Procedure) noexcept {\n"
             "  for (const TConverterProcedureInfo& info : cProcedures)\n"
             "    if (info.Procedure == Procedure) return info.Implemented;\n"
             "  return false;\n}\n\n}  // namespace tvx\n")
    write(os.path.join(here, "QVDataConvertersTable.cpp"), "".join(c))

    # The registrations.
    def size(f):
        return "&TSizeConverters::" + f if f else "nullptr"

    t = [HEADER.format(what="The standard on-demand converters every converter manager starts "
                       "with."),
         '#include "typemap/QVDataConverters.h"\n#include "typemap/QVDataTypeMap.h"\n\n'
         "namespace tvx {\n\nnamespace {\n\n"
         "struct TStandardConverter {\n  uint16_t SourceType;\n  uint16_t DestType;\n"
         "  TConvertProcedure Converter;\n  TConvertProcedure ReverseConverter;\n"
         "  TCalcSizeFunc CalcLength;\n  TCalcSizeFunc CalcScale;\n};\n\n"
         "using D = TDataConverters;\n\n// clang-format off\n"
         "constexpr TStandardConverter cStandardConverters[] = {\n"]
    for s, d, conv, rev, cl, cs in table:
        t.append("    {%d, %d, &D::%s, &D::%s, %s, %s},\n" % (s, d, conv, rev, size(cl), size(cs)))
    t.append("};\n// clang-format on\n\nstatic_assert(std::size(cStandardConverters) == %d);\n\n"
             "}  // namespace\n\n" % len(table))
    t.append("void TConverterManager::AddStandardConverters() {\n"
             "  for (const TStandardConverter& c : cStandardConverters)\n"
             "    AddOnDemandConverter(c.SourceType, c.DestType, c.Converter, c.ReverseConverter,\n"
             "                         c.CalcLength, c.CalcScale);\n}\n\n}  // namespace tvx\n")
    write(os.path.join(here, "QVDataTypeMapTable.cpp"), "".join(t))
    return 0


if __name__ == "__main__":
    sys.exit(main())
