# Reads a result through pyodbc on the data source named on the command line and prints what
# arrived: cursor.description, then one line per row with each value's type and a summary
# (long values by their length and first characters).
import datetime
import sys

import pyodbc

conn = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
cur = conn.cursor()
cur.execute("CREATE TABLE f(i INTEGER, r REAL, t TEXT, b BLOB, n TEXT, d TIMESTAMP)")
# The statement text stays ASCII; the texts are made by the engine.
cur.execute(
    "INSERT INTO f VALUES (1, 2.5, CAST(x'636c656620f09d849e' AS TEXT), x'00ff10', NULL, "
    "'2024-02-29 13:45:06.123456')"
)
cur.execute(
    "INSERT INTO f VALUES (2, -0.25, (SELECT group_concat(char(8364), '') FROM "
    "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50000) "
    "SELECT x FROM c)), zeroblob(100000), NULL, NULL)"
)
cur.execute("SELECT i, r, t, b, n, d FROM f ORDER BY i")
for column in cur.description:
    print("column", column[0], column[1].__name__, column[3], column[6])


def show(value):
    if value is None:
        return "None"
    if isinstance(value, (bytes, bytearray)):
        return "bytes %d %s" % (len(value), value[:3].hex())
    if isinstance(value, str):
        return "str %d %s" % (len(value), value[:6].encode("unicode_escape").decode())
    if isinstance(value, datetime.datetime):
        return "datetime " + value.isoformat()
    return "%s %r" % (type(value).__name__, value)


for row in cur.fetchall():
    print("row", " | ".join(show(v) for v in row))
conn.close()
