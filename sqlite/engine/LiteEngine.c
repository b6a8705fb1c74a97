/*
 * The built-in SQLite engine. The amalgamation is compiled inside this translation unit so
 * that the driver's engine glue can reach the engine's internal functions. Its settings are
 * the compile definitions of the sqlite_engine target; every symbol stays hidden in the
 * driver library, so a host application's own libsqlite3 never interposes with it.
 */
#include "sqlite3.c"
