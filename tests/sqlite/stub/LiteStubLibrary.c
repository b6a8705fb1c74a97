/* A client library for the binding tests: a few SQLite names, without sqlite3_limit and
   sqlite3_column_table_name. Built twice: as liblitestub.so and as libsqlite3.so. */
#include <stddef.h>

#define TVX_EXPORT __attribute__((visibility("default")))

TVX_EXPORT const char* sqlite3_libversion(void) { return "0.0.0-stub"; }
TVX_EXPORT int sqlite3_libversion_number(void) { return 0; }
TVX_EXPORT const char* sqlite3_column_origin_name(void* Stmt, int Column) {
  (void)Stmt;
  (void)Column;
  return NULL;
}
TVX_EXPORT const char* sqlite3_column_database_name(void* Stmt, int Column) {
  (void)Stmt;
  (void)Column;
  return NULL;
}
