# Reads the catalog through pyodbc on the data source named on the command line and prints one
# line per answer: tables, columns, keys, statistics, the type list's timestamp row, and a
# timestamp with microseconds sent as a parameter and read back.
import datetime
import sys

import pyodbc

conn = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
cur = conn.cursor()
cur.execute("CREATE TABLE pt(a INTEGER, b TEXT, PRIMARY KEY(a, b))")
cur.execute("CREATE TABLE ct(id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL DEFAULT 'x', "
            "at TIMESTAMP, a INTEGER, b TEXT, FOREIGN KEY(a, b) REFERENCES pt(a, b))")
cur.execute("CREATE UNIQUE INDEX ct_name ON ct(name)")
print("tables", [(r.table_cat, r.table_name, r.table_type) for r in cur.tables()
                 if r.table_name in ("pt", "ct")])
print("columns", [(r.column_name, r.data_type, r.type_name, r.nullable, r.column_def)
                  for r in cur.columns(table="ct")])
print("primaryKeys", [(r.column_name, r.key_seq) for r in cur.primaryKeys("pt")])
print("foreignKeys", [(r.pkcolumn_name, r.fkcolumn_name, r.key_seq)
                      for r in cur.foreignKeys(table="pt")])
print("statistics", [(r.index_name, r.column_name, r.non_unique)
                     for r in cur.statistics("ct", unique=True)])
stamp = [r for r in cur.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP)][0]
print("timestamp", stamp.type_name, stamp.column_size, stamp.maximum_scale)
print("types", len(cur.getTypeInfo().fetchall()) > 10)
try:
    value = datetime.datetime(2024, 5, 6, 7, 8, 9, 123456)
    cur.execute("INSERT INTO ct(id, name, at) VALUES (1, 'n', ?)", value)
    # Read back as stored: the text keeps every digit the parameter carried.
    print("microseconds", cur.execute("SELECT at || '' FROM ct").fetchone()[0])
except pyodbc.Error as error:
    print("microseconds failed:", error.args[0])
conn.close()
