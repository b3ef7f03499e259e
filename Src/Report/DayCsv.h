// The runs as a table for a spreadsheet: one row a run under a header of the
// record's own field names, quoted as RFC 4180 says (CR LF line ends), UTF-8
// behind a byte order mark so that a spreadsheet takes it as UTF-8 when the
// file is opened as it is.
#pragma once

#include "Report/RecordReader.h"

#include <string>

// The byte order mark and the header row.
std::string printCsvHeader();
// The run's row.
std::string printCsvRow(const DayRun& run);
// The run's rows: one per planned upload of an update run (its device,
// file, plates and outcome in the run's row), the run's own row otherwise.
std::string printCsvRows(const DayRun& run);
// One cell: a text from a record, made safe for a spreadsheet (a leading
// = + - @ tab or CR gets a ' in front, so that the cell stays text and is
// never read as a formula) and quoted when it holds a comma, a quote or a
// line end.
std::string printCsvText(const std::string& text);
