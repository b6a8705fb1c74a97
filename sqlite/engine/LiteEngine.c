/*
 * The built-in SQLite engine. The amalgamation is compiled inside this translation unit so
 * that the driver's engine glue can reach the engine's internal functions. Its settings are
 * the compile definitions of the sqlite_engine target; every symbol stays hidden in the
 * driver library, so a host application's own libsqlite3 never interposes with it.
 */
#ifdef SQLITE_DIRECT_OVERFLOW_READ
#error "direct overflow reads bypass the page codec"
#endif
#include "sqlite3.c"

/* ---- The engine glue ---- */

#include "sqlite/engine/LiteGlue.h"

static const sqlite3_codec* psqlite3_codec = 0;

void sqlite3_codec_set(const sqlite3_codec* Record) { psqlite3_codec = Record; }

/* Enters the connection's mutex, then every B-tree of the connection. */
static void liteGlueEnter(sqlite3* db) {
  sqlite3_mutex_enter(db->mutex);
  sqlite3BtreeEnterAll(db);
}
static void liteGlueLeave(sqlite3* db) {
  sqlite3BtreeLeaveAll(db);
  sqlite3_mutex_leave(db->mutex);
}

int sqlite3_key_v2(sqlite3* db, const char* zName, const void* pKey, int nKey) {
  int rc;
  if (psqlite3_codec == 0 || psqlite3_codec->xKey == 0 || !sqlite3SafetyCheckOk(db))
    return SQLITE_ERROR;
  liteGlueEnter(db);
  rc = psqlite3_codec->xKey(db, zName, pKey, nKey);
  liteGlueLeave(db);
  return rc;
}
int sqlite3_key(sqlite3* db, const void* pKey, int nKey) {
  return sqlite3_key_v2(db, "main", pKey, nKey);
}
int sqlite3_rekey_v2(sqlite3* db, const char* zName, const void* pKey, int nKey) {
  int rc;
  if (psqlite3_codec == 0 || psqlite3_codec->xRekey == 0 || !sqlite3SafetyCheckOk(db))
    return SQLITE_ERROR;
  liteGlueEnter(db);
  rc = psqlite3_codec->xRekey(db, zName, pKey, nKey);
  liteGlueLeave(db);
  return rc;
}
int sqlite3_rekey(sqlite3* db, const void* pKey, int nKey) {
  return sqlite3_rekey_v2(db, "main", pKey, nKey);
}
void sqlite3_activate_see(const char* zPassPhrase) {
  if (psqlite3_codec && psqlite3_codec->xActivateSee) psqlite3_codec->xActivateSee(zPassPhrase);
}
int LiteGlueCodecAttach(sqlite3* db, int iDb, const void* pKey, int nKey, unsigned char algorithm) {
  int rc;
  if (psqlite3_codec == 0 || psqlite3_codec->xCodecAttach == 0 || !sqlite3SafetyCheckOk(db))
    return SQLITE_ERROR;
  liteGlueEnter(db);
  rc = psqlite3_codec->xCodecAttach(db, iDb, pKey, nKey, algorithm);
  liteGlueLeave(db);
  return rc;
}
/* The engine's own attach path supplies no algorithm: 7, the codec's "none". */
int sqlite3CodecAttach(sqlite3* db, int iDb, const void* pKey, int nKey) {
  return LiteGlueCodecAttach(db, iDb, pKey, nKey, 7);
}
void sqlite3CodecGetKey(sqlite3* db, int iDb, void** pKey, int* nKey) {
  *pKey = 0;
  *nKey = 0;
  if (psqlite3_codec == 0 || psqlite3_codec->xCodecGetKey == 0 || !sqlite3SafetyCheckOk(db)) return;
  liteGlueEnter(db);
  psqlite3_codec->xCodecGetKey(db, iDb, pKey, nKey);
  liteGlueLeave(db);
}
int sqlite3CodecPragma(sqlite3* db, int iDb, const char* zName, const char* zValue) {
  if (psqlite3_codec == 0 || psqlite3_codec->xPragma == 0) return SQLITE_ERROR;
  return psqlite3_codec->xPragma(db, iDb, zName, zValue);
}

int LiteGlueDbCount(sqlite3* db) { return db->nDb; }
const char* LiteGlueDbName(sqlite3* db, int iDb) {
  return iDb >= 0 && iDb < db->nDb ? db->aDb[iDb].zDbSName : 0;
}
Btree* LiteGlueDbBtree(sqlite3* db, int iDb) {
  return iDb >= 0 && iDb < db->nDb ? db->aDb[iDb].pBt : 0;
}
Pager* LiteGlueBtreePager(Btree* p) { return p ? sqlite3BtreePager(p) : 0; }
int LiteGlueBtreeBeginTrans(Btree* p, int wrflag, int* pSchemaVersion) {
  return sqlite3BtreeBeginTrans(p, wrflag, pSchemaVersion);
}
int LiteGlueBtreeCommit(Btree* p) { return sqlite3BtreeCommit(p); }
int LiteGlueBtreeTxnState(Btree* p) { return sqlite3BtreeTxnState(p); }
int LiteGlueBtreeRollback(Btree* p, int tripCode, int writeOnly) {
  return sqlite3BtreeRollback(p, tripCode, writeOnly);
}
void* LiteGluePagerGetCodec(Pager* p) { return sqlite3PagerGetCodec(p); }
void LiteGluePagerSetCodec(Pager* p, void* (*xCodec)(void*, void*, unsigned, int),
                           void (*xSize)(void*, int, int), void (*xFree)(void*), void* pCodec) {
  sqlite3PagerSetCodec(p, (void* (*)(void*, void*, Pgno, int))xCodec, xSize, xFree, pCodec);
}
unsigned LiteGluePagerPagecount(Pager* p) {
  int n = 0;
  sqlite3PagerPagecount(p, &n);
  return (unsigned)n;
}
int LiteGluePagerIsLockPage(Pager* p, unsigned pgno) { return pgno == PAGER_SJ_PGNO(p); }
void LiteGluePagerClearCache(Pager* p) {
  if (p->eState <= PAGER_READER && sqlite3PcacheRefCount(p->pPCache) == 0) {
    sqlite3PagerClearCache(p);
  }
}
int LiteGluePagerRewrite(Pager* p, unsigned pgno) {
  DbPage* pPage = 0;
  int rc = sqlite3PagerGet(p, pgno, &pPage, 0);
  if (rc == SQLITE_OK) {
    rc = sqlite3PagerWrite(pPage);
    sqlite3PagerUnref(pPage);
  }
  return rc;
}
