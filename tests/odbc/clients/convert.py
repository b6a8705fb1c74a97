# Decimal, date, time and UUID values through pyodbc on the data source named on the command
# line, both ways: what the engine stores (read with Python's sqlite3) and what pyodbc reads
# back from NUMERIC, TEXT, DATE, TIME and GUID columns (a NUMERIC column is a float column
# unless BCD numbers are enabled). Prints one line per check.
import datetime
import decimal
import sqlite3
import sys
import uuid

import pyodbc

dsn, path = sys.argv[1], sys.argv[2]
conn = pyodbc.connect("DSN=" + dsn, autocommit=True)
cur = conn.cursor()
cur.execute("CREATE TABLE v (m NUMERIC(10,2), x TEXT, d DATE, t TIME, g GUID)")
guid = uuid.UUID("6f9619ff-8b86-d011-b42d-00c04fc964ff")
rows = [
    (decimal.Decimal("123.45"), decimal.Decimal("-12345678901234567890.123456789"),
     datetime.date(2024, 2, 29), datetime.time(13, 45, 6), guid),
    (decimal.Decimal("-0.05"), decimal.Decimal("0.5E-30"), datetime.date(1999, 12, 31),
     datetime.time(0, 0, 0), None),
]
cur.executemany("INSERT INTO v VALUES (?, ?, ?, ?, ?)", rows)

db = sqlite3.connect(path)
for r in db.execute("SELECT typeof(m), m, x, d, t, g FROM v ORDER BY rowid"):
    print("stored", *r)
db.close()

for r in cur.execute("SELECT m, x, d, t, g FROM v ORDER BY rowid").fetchall():
    print("read", *(type(x).__name__ + " " + str(x) for x in r))
print("types", *(c[1].__name__ for c in cur.description))
