# Connects through pyodbc to the data source named on the command line and prints three
# SQLGetInfo answers: the DBMS name, the driver's ODBC version, and whether the keyword list
# holds PRAGMA.
import sys

import pyodbc

connection = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
print(connection.getinfo(pyodbc.SQL_DBMS_NAME))
print(connection.getinfo(pyodbc.SQL_DRIVER_ODBC_VER))
print("PRAGMA" in connection.getinfo(pyodbc.SQL_KEYWORDS).split(","))
connection.close()
