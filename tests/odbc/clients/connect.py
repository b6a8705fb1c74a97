# Connects through pyodbc to the data source named on the command line (or with the connection
# string given there, when it holds "=") and prints the outcome: "connected", or the SQLSTATE
# and message of the failure.
import sys

import pyodbc

try:
    text = sys.argv[1] if "=" in sys.argv[1] else "DSN=" + sys.argv[1]
    pyodbc.connect(text, autocommit=True).close()
    print("connected")
except pyodbc.Error as error:
    print("failed:", *error.args)
