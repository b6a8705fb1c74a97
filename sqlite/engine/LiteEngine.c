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

/* Runs one codec entry: the connection's error is cleared first, and a failure the entry left
 * without a message takes the code's own text. */
#define LITE_GLUE_CALL(db, call)                       \
  do {                                                 \
    liteGlueEnter(db);                                 \
    sqlite3Error(db, SQLITE_OK);                       \
    rc = (call);                                       \
    if (rc != SQLITE_OK && db->errCode == SQLITE_OK) { \
      sqlite3Error(db, rc);                            \
    }                                                  \
    liteGlueLeave(db);                                 \
  } while (0)

void LiteGlueSetError(sqlite3* db, int rc, const char* zMsg) {
  if (zMsg) {
    sqlite3ErrorWithMsg(db, rc, "%s", zMsg);
  } else {
    sqlite3Error(db, rc);
  }
}

/* The message of the connection's last failure rc. */
static const char* liteGlueErrMsg(sqlite3* db, int rc) {
  const char* z = db->errCode == rc && db->pErr ? (const char*)sqlite3_value_text(db->pErr) : 0;
  return z ? z : sqlite3ErrStr(rc);
}

void sqlite3CodecWipe(void* p, int n) {
  volatile unsigned char* q = (volatile unsigned char*)p;
  while (n-- > 0) *q++ = 0;
}

int sqlite3_key_v2(sqlite3* db, const char* zName, const void* pKey, int nKey) {
  int rc;
  if (psqlite3_codec == 0 || psqlite3_codec->xKey == 0 || !sqlite3SafetyCheckOk(db))
    return SQLITE_ERROR;
  LITE_GLUE_CALL(db, psqlite3_codec->xKey(db, zName, pKey, nKey));
  return rc;
}
int sqlite3_key(sqlite3* db, const void* pKey, int nKey) {
  return sqlite3_key_v2(db, "main", pKey, nKey);
}
int sqlite3_rekey_v2(sqlite3* db, const char* zName, const void* pKey, int nKey) {
  int rc;
  if (psqlite3_codec == 0 || psqlite3_codec->xRekey == 0 || !sqlite3SafetyCheckOk(db))
    return SQLITE_ERROR;
  LITE_GLUE_CALL(db, psqlite3_codec->xRekey(db, zName, pKey, nKey));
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
  LITE_GLUE_CALL(db, psqlite3_codec->xCodecAttach(db, iDb, pKey, nKey, algorithm));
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
  int rc;
  if (psqlite3_codec == 0 || psqlite3_codec->xPragma == 0) return SQLITE_OK;
  LITE_GLUE_CALL(db, psqlite3_codec->xPragma(db, iDb, zName, zValue));
  return rc;
}

/* ---- Keys in SQL: hexadecimal keys, URI parameters, ATTACH, VACUUM, temporary files ---- */

int sqlite3CodecHexKey(const char* zHex, char* zBuf) {
  int i;
  unsigned char b = 0;
  for (i = 0; i < 80 && sqlite3Isxdigit(zHex[i]); i++) {
    b = (unsigned char)((b << 4) + sqlite3HexToInt(zHex[i]));
    if (i & 1) zBuf[i / 2] = (char)b;
  }
  return i / 2;
}

int sqlite3CodecUriKey(const char* zPath, char* zBuf, const void** pKey, int* pnKey) {
  const char* z;
  if (zPath == 0) return 0;
  z = sqlite3_uri_parameter(zPath, "hexkey");
  if (z && z[0]) {
    *pnKey = sqlite3CodecHexKey(z, zBuf);
    *pKey = zBuf;
    return 1;
  }
  z = sqlite3_uri_parameter(zPath, "key");
  if (z) {
    *pKey = z;
    *pnKey = sqlite3Strlen30(z);
    return 1;
  }
  z = sqlite3_uri_parameter(zPath, "textkey");
  if (z) {
    *pKey = z;
    *pnKey = -1;
    return 1;
  }
  return 0;
}

static int liteGlueHex(char c) { return sqlite3Isxdigit(c) ? sqlite3HexToInt(c) : -1; }

int LiteGlueUriKeySpan(const char* z, int iFrom, int* pStart, int* pLen) {
  int i = iFrom;
  if (z == 0 || sqlite3_strnicmp(z, "file:", 5) != 0) return -1;
  if (i == 0) {
    while (z[i] && z[i] != '?' && z[i] != '#') i++;
    if (z[i] != '?') return -1;
    i++;
  }
  while (z[i] && z[i] != '#') {
    /* The name as the engine decodes it: %XX escapes, cut at an escaped zero byte. */
    char zName[8];
    int nName = 0, bLong = 0, bCut = 0, iValue;
    while (z[i] && z[i] != '=' && z[i] != '&' && z[i] != '#') {
      int c = (unsigned char)z[i++];
      if (c == '%' && liteGlueHex(z[i]) >= 0 && liteGlueHex(z[i + 1]) >= 0) {
        c = liteGlueHex(z[i]) * 16 + liteGlueHex(z[i + 1]);
        i += 2;
        if (c == 0) bCut = 1;
      }
      if (bCut) continue;
      if (nName < 7) {
        zName[nName++] = (char)c;
      } else {
        bLong = 1;
      }
    }
    zName[nName] = 0;
    if (z[i] == '=') i++;
    iValue = i;
    while (z[i] && z[i] != '&' && z[i] != '#') i++;
    if (!bLong && (strcmp(zName, "key") == 0 || strcmp(zName, "hexkey") == 0 ||
                   strcmp(zName, "textkey") == 0)) {
      *pStart = iValue;
      *pLen = i - iValue;
      return z[i] == '&' ? i + 1 : i;
    }
    if (z[i] == '&') i++;
  }
  return -1;
}

char* LiteGlueMaskUri(const char* z) {
  sqlite3_str* s = sqlite3_str_new(0);
  int iCopied = 0, iNext = 0, iStart = 0, nLen = 0;
  while ((iNext = LiteGlueUriKeySpan(z, iNext, &iStart, &nLen)) >= 0) {
    sqlite3_str_append(s, z + iCopied, iStart - iCopied);
    if (nLen > 0) sqlite3_str_appendall(s, "*****");
    iCopied = iStart + nLen;
  }
  if (z) sqlite3_str_appendall(s, z + iCopied);
  return sqlite3_str_finish(s);
}

char* sqlite3CodecAttachMessage(sqlite3* db, const char* zFile) {
  char* zMasked = LiteGlueMaskUri(zFile);
  char* zMsg = sqlite3MPrintf(db, "unable to open database: %s", zMasked ? zMasked : "");
  sqlite3_free(zMasked);
  return zMsg;
}

int sqlite3CodecOpenKey(sqlite3* db, const char* zOpen) {
  char zBuf[40];
  const void* pKey = 0;
  int nKey = 0, rc = SQLITE_OK;
  if (sqlite3CodecUriKey(zOpen, zBuf, &pKey, &nKey)) rc = sqlite3_key_v2(db, 0, pKey, nKey);
  sqlite3CodecWipe(zBuf, sizeof(zBuf));
  return rc;
}

int sqlite3CodecAttachKey(sqlite3* db, int iDb, sqlite3_value* pValue, const char* zPath,
                          char** pzErr) {
  char zBuf[40];
  const void* pKey = 0;
  int nKey = 0, rc = SQLITE_OK, bKey = 0;
  switch (sqlite3_value_type(pValue)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      *pzErr = sqlite3MPrintf(db, "Invalid key value");
      return SQLITE_ERROR;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      pKey = sqlite3_value_blob(pValue);
      nKey = sqlite3_value_bytes(pValue);
      bKey = 1;
      break;
    default:
      bKey = sqlite3CodecUriKey(zPath, zBuf, &pKey, &nKey);
      break;
  }
  if (bKey) {
    if (psqlite3_codec == 0 || psqlite3_codec->xAttachKey == 0) {
      rc = SQLITE_ERROR;
      sqlite3Error(db, rc);
    } else {
      LITE_GLUE_CALL(db, psqlite3_codec->xAttachKey(db, iDb, pKey, nKey));
    }
  } else {
    /* Without a key the new database follows main's reserve bytes. */
    void* pMain = 0;
    int nMain = 0;
    sqlite3CodecGetKey(db, 0, &pMain, &nMain);
    if (nMain != 0 || sqlite3BtreeGetRequestedReserve(db->aDb[0].pBt) > 0) {
      rc = sqlite3CodecAttach(db, iDb, pMain, nMain);
    }
  }
  sqlite3CodecWipe(zBuf, sizeof(zBuf));
  if (rc != SQLITE_OK) *pzErr = sqlite3MPrintf(db, "%s", liteGlueErrMsg(db, rc));
  return rc;
}

int sqlite3CodecHasKey(sqlite3* db, int iDb) {
  if (psqlite3_codec == 0 || psqlite3_codec->xHasKey == 0) return 0;
  return psqlite3_codec->xHasKey(db, iDb);
}

int sqlite3CodecVacuum(sqlite3* db, int iDb, int iCopy) {
  int rc;
  if (psqlite3_codec == 0 || psqlite3_codec->xVacuum == 0) return SQLITE_ERROR;
  LITE_GLUE_CALL(db, psqlite3_codec->xVacuum(db, iDb, iCopy));
  return rc;
}

int sqlite3CodecTempInMemory(const sqlite3* db) {
  int i;
  if (psqlite3_codec == 0 || psqlite3_codec->xHasKey == 0) return 0;
  for (i = 0; i < db->nDb; i++) {
    Btree* p = db->aDb[i].pBt;
    if (p && sqlite3PagerGetCodec(sqlite3BtreePager(p)) &&
        psqlite3_codec->xHasKey((sqlite3*)db, i)) {
      return 1;
    }
  }
  return 0;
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
