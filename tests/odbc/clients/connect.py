# Connects through pyodbc to the data source named on the command line and prints the outcome:
# "connected", or the SQLSTATE and message of the failure.
import sys

import pyodbc

try:
    pyodbc.connect("DSN=" + sys.argv[1], autocommit=True).close()
    print("connected")
except pyodbc.Error as error:
    print("failed:", *error.args)
