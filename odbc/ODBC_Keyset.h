// Keyset-driven and dynamic cursors: which queries the record set may read key first (smart
// fetch), and the loading of a row by its key when a fetch reaches it.
#pragma once

#include <cstdint>
#include <string>

#include "access/QVAccessRecordSet.h"
#include "memdata/QVParser.h"

namespace tvx {

// Whether the rows of SQL are identified by the key values of one table: a single SELECT from
// one table (no join, subquery, aggregate, window, DISTINCT, GROUP BY, HAVING, compound or
// LIMIT), with markers only in its WHERE clause. Reading such a query by key gives the rows
// it gives itself; for the others a key set would lose or repeat rows. Table: the FROM
// table's name as written (its last part, quotes kept).
bool ParseKeyableQuery(const std::string& SQL, const TParserClass& ParserClass, std::string& Table);

// Loads the current row of a record set read by key while only its key is held. Rows that
// others deleted leave the result on the way: the current row is then the next one still
// there, or none (the record set stands at its end).
void LoadCurrentKeyedRow(TQVRecordSet& Rs);

// The same for the Rows rows from the current one (a rowset), all loaded before the first is
// used: a window loaded for a later row may let go of the rows before it and read them again,
// and a row deleted since then leaves the record set while the rowset still named it.
void LoadKeyedRows(TQVRecordSet& Rs, uint64_t Rows);

// For a rowset that ends before End (none: the end of the result), after LoadKeyedRows: rows
// that vanished while it was read leave the rowset short of the rows before End, so the cursor
// steps back over as many more and loads them, while there are rows before it.
void LoadKeyedRowsBefore(TQVRecordSet& Rs, uint64_t Rows, PItemHeader End);

}  // namespace tvx
