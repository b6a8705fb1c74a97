# Runs statements through pyodbc on the data source named on the command line and prints one
# line per check: row counts, the failure of a missing table, and the rows that two threads
# sharing one connection inserted through cursors of their own.
import sqlite3
import sys
import threading

import pyodbc

dsn, path = sys.argv[1], sys.argv[2]
conn = pyodbc.connect("DSN=" + dsn, autocommit=True)
cur = conn.cursor()
cur.execute("CREATE TABLE p(a INTEGER PRIMARY KEY, b TEXT)")
cur.execute("INSERT INTO p VALUES (1, 'x')")
print("insert", cur.rowcount)
cur.execute("UPDATE p SET b = 'y' WHERE a = 99")
print("update", cur.rowcount)
try:
    cur.execute("SELECT * FROM nosuch")
    print("no failure")
except pyodbc.Error as error:
    print("failed:", *error.args)


def insert(first):
    c = conn.cursor()
    for i in range(first, first + 500):
        c.execute("INSERT INTO p VALUES (%d, 't')" % i)
    c.close()


threads = [threading.Thread(target=insert, args=(n,)) for n in (1000, 2000)]
for t in threads:
    t.start()
for t in threads:
    t.join()
conn.close()
print("rows", sqlite3.connect(path).execute("SELECT count(*) FROM p").fetchone()[0])
