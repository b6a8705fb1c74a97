# Sends parameters through pyodbc on the data source named on the command line: executemany
# with fast_executemany off and on over the common Python types (the stored values and their
# storage classes must be equal both ways), then a long text and long bytes through execute.
# Prints one line per check; the database file is read back with Python's sqlite3. Decimal goes
# with fast_executemany off only: pyodbc then sets the numeric record's precision to the
# described column size (4000), which the descriptor refuses, and the value has no buffer.
# Then batches that fail inside a transaction.
import datetime
import decimal
import sqlite3
import sys

import pyodbc

dsn, path = sys.argv[1], sys.argv[2]
conn = pyodbc.connect("DSN=" + dsn, autocommit=True)
cur = conn.cursor()
columns = "i INTEGER, r REAL, s TEXT, b BLOB, n TEXT, d TEXT"
rows = [
    (1, 0.1 + 0.2, "a\U0001D11E" + "x" * 3990, b"\x00\x01\x00", None,
     datetime.datetime(2024, 1, 2, 3, 4, 5, 123456)),
    (-7, 1e300, "", b"", None, datetime.datetime(1999, 12, 31, 23, 59, 59)),
    (2 ** 40, -0.5, "\u20ac", b"\xff" * 10, None, datetime.datetime(2000, 2, 29)),
]
for fast in (False, True):
    table = "fast" if fast else "slow"
    cur.execute("CREATE TABLE %s (%s)" % (table, columns))
    cur.fast_executemany = fast
    cur.executemany("INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?)" % table, rows)
    print(table, cur.execute("SELECT count(*) FROM %s" % table).fetchone()[0])

db = sqlite3.connect(path)
select = ("SELECT %s FROM %%s ORDER BY rowid" %
          ", ".join("typeof(%s), quote(%s)" % (c, c) for c in "irsbnd"))
slow = db.execute(select % "slow").fetchall()
fast = db.execute(select % "fast").fetchall()
# The dates apart: pyodbc sends a datetime's fraction as far as the digits it was told allow,
# the type list's nine without fast_executemany, and none for a parameter that SQLite cannot
# describe with it.
print("same" if [r[:10] for r in slow] == [r[:10] for r in fast]
      else "differ: %r / %r" % (slow, fast))
first = slow[0]
print(*first[0:5], first[6], first[8], first[10], first[11])
print("dates", first[11], fast[0][11])
print("text", db.execute("SELECT s = ? FROM slow WHERE i = 1", (rows[0][2],)).fetchone()[0])
print("real", db.execute("SELECT r = ? FROM fast WHERE i = 1", (0.1 + 0.2,)).fetchone()[0])
db.close()

cur.fast_executemany = False
cur.execute("CREATE TABLE dec (m NUMERIC, t TEXT)")
cur.executemany("INSERT INTO dec VALUES (?, ?)",
                [(decimal.Decimal("12"), decimal.Decimal("-3.25"))] * 2)
db = sqlite3.connect(path)
print("decimal", *db.execute("SELECT typeof(m), m, typeof(t), t FROM dec").fetchone())
db.close()
fresh = conn.cursor()  # its parameters described afresh
fresh.fast_executemany = True
try:
    fresh.executemany("INSERT INTO dec (m) VALUES (?)", [(decimal.Decimal("7"),)])
    print("fast decimal stored")
except pyodbc.Error as e:
    print("fast decimal", e.args[0])
fresh.close()

# Batches inside the application's transaction: one that fails, however often, leaves the
# others as they were, and the commit keeps them.
conn.autocommit = False
cur.fast_executemany = True
cur.execute("CREATE TABLE tx (k INTEGER UNIQUE)")
cur.executemany("INSERT INTO tx VALUES (?)", [(1,), (2,)])
failed = 0
for _ in range(3):
    try:
        cur.executemany("INSERT INTO tx VALUES (?)", [(3,), (1,)])
    except pyodbc.Error:
        failed += 1
cur.executemany("INSERT INTO tx VALUES (?)", [(4,), (5,)])
conn.commit()
conn.autocommit = True
cur.fast_executemany = False
db = sqlite3.connect(path)
print("batches", failed, db.execute("SELECT group_concat(k, ',') FROM tx").fetchone()[0])
db.close()

cur.execute("CREATE TABLE big (s TEXT, b BLOB)")
text = "".join(chr(0x61 + i % 26) for i in range(99999)) + "\U0001D11E"
data = bytes(range(256)) * 400
cur.execute("INSERT INTO big VALUES (?, ?)", text, data)
db = sqlite3.connect(path)
s, b = db.execute("SELECT s, b FROM big").fetchone()
print("long", s == text, b == data, len(s), len(b))
conn.close()
