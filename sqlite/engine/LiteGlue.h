/*
 * The engine glue: the codec hook record the built-in engine forwards its key calls to, the
 * key entries, and the few engine-internal operations the page codec needs. Defined in
 * LiteEngine.c, after the engine, so that they reach the engine's internals.
 */
#pragma once

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Pager Pager;
typedef struct Btree Btree;

/* The entries the codec fills in; the glue calls them with the connection's mutex and every
 * B-tree mutex of the connection held (xHasKey with the connection's mutex). An entry that
 * fails leaves its message with LiteGlueSetError. */
typedef struct sqlite3_codec {
  int (*xKey)(sqlite3* Db, const char* Name, const void* Key, int KeyLength);
  int (*xRekey)(sqlite3* Db, const char* Name, const void* Key, int KeyLength);
  void (*xActivateSee)(const char* PassPhrase);
  int (*xCodecAttach)(sqlite3* Db, int Index, const void* Key, int KeyLength,
                      unsigned char Algorithm);
  void (*xCodecGetKey)(sqlite3* Db, int Index, void** Key, int* KeyLength);
  int (*xPragma)(sqlite3* Db, int Index, const char* Name, const char* Value);
  /* ATTACH's KEY, or the key parameter of its URI, for the new database Index. */
  int (*xAttachKey)(sqlite3* Db, int Index, const void* Key, int KeyLength);
  /* 1 when database Index has a codec that holds a key. */
  int (*xHasKey)(sqlite3* Db, int Index);
  /* Gives VACUUM's copy (database Copy) the codec and keys of database Index. */
  int (*xVacuum)(sqlite3* Db, int Index, int Copy);
} sqlite3_codec;

/* Stores the record (set once, before the first open). */
void sqlite3_codec_set(const sqlite3_codec* Record);

/* Key entries: SQLITE_ERROR without a record, else the record's result. */
int sqlite3_key(sqlite3* Db, const void* Key, int KeyLength);
int sqlite3_key_v2(sqlite3* Db, const char* Name, const void* Key, int KeyLength);
int sqlite3_rekey(sqlite3* Db, const void* Key, int KeyLength);
int sqlite3_rekey_v2(sqlite3* Db, const char* Name, const void* Key, int KeyLength);
void sqlite3_activate_see(const char* PassPhrase);
int sqlite3CodecAttach(sqlite3* Db, int Index, const void* Key, int KeyLength);
void sqlite3CodecGetKey(sqlite3* Db, int Index, void** Key, int* KeyLength);
int sqlite3CodecPragma(sqlite3* Db, int Index, const char* Name, const char* Value);
/* Leaves Msg (nil: the code's own text) as the connection's error. */
void LiteGlueSetError(sqlite3* Db, int Code, const char* Msg);

/* Decodes up to 80 leading hexadecimal digits of Hex into Buf (40 bytes); the byte count. */
int sqlite3CodecHexKey(const char* Hex, char* Buf);
/* The key parameter of a file name made by the engine (or sqlite3_create_filename): "hexkey"
 * decoded into Buf when not empty, else "key", else "textkey" (length -1). 0 when none. */
int sqlite3CodecUriKey(const char* FileName, char* Buf, const void** Key, int* KeyLength);
/* In URI text (a "file:" name as written), the next parameter named "key", "hexkey" or
 * "textkey" from offset From (0: the start): its value's offset and length, and the offset
 * to go on from; -1 when there is none. */
int LiteGlueUriKeySpan(const char* Uri, int From, int* Start, int* Length);
/* Uri with the values of its key parameters masked (sqlite3_malloc'd; nil without memory). */
char* LiteGlueMaskUri(const char* Uri);
void sqlite3CodecWipe(void* Data, int Length);

/* xCodecAttach with an algorithm, under the same mutexes as the entries above. */
int LiteGlueCodecAttach(sqlite3* Db, int Index, const void* Key, int KeyLength,
                        unsigned char Algorithm);

/* Engine-internal operations for the codec (the caller holds the mutexes). */
int LiteGlueDbCount(sqlite3* Db);
const char* LiteGlueDbName(sqlite3* Db, int Index);
Btree* LiteGlueDbBtree(sqlite3* Db, int Index);
Pager* LiteGlueBtreePager(Btree* Tree);
int LiteGlueBtreeBeginTrans(Btree* Tree, int Write, int* SchemaVersion);
int LiteGlueBtreeCommit(Btree* Tree);
/* SQLITE_TXN_NONE, SQLITE_TXN_READ or SQLITE_TXN_WRITE. */
int LiteGlueBtreeTxnState(Btree* Tree);
int LiteGlueBtreeRollback(Btree* Tree, int TripCode, int WriteOnly);
void* LiteGluePagerGetCodec(Pager* P);
void LiteGluePagerSetCodec(Pager* P, void* (*Codec)(void*, void*, unsigned, int),
                           void (*SizeChange)(void*, int, int), void (*Free)(void*), void* Object);
unsigned LiteGluePagerPagecount(Pager* P);
int LiteGluePagerIsLockPage(Pager* P, unsigned PageNo);
/* Drops the cached pages when none is in use and no write transaction is open. */
void LiteGluePagerClearCache(Pager* P);
/* Fetches page PageNo (flags 0), marks it writable and releases it. */
int LiteGluePagerRewrite(Pager* P, unsigned PageNo);

#ifdef __cplusplus
}
#endif
