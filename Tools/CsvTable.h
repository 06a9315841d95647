// CSV files: reading a recording (one value column, optionally a time column) and writing the
// tool's output (comment lines, then time, value, phase and overrange columns).
//
// Input rules: lines starting with '#' and empty lines are skipped; the delimiter is ',' or,
// when the first line has none, ';' or a tab; a first line with a field that is not a number is
// a header. Columns are chosen by header name (case-insensitive) or by index counted from 0.
// Without --time-column a column named "t" or starting with "time" is taken as the time
// column; its spacing gives the sample rate and must be even.
#pragma once

#include "Tools/Signal.h"

#include <optional>
#include <string>
#include <vector>

namespace IntDiffTool
{
struct CsvInputOptions
{
    std::optional<std::string> valueColumn;  // name or index; default the first non-time column
    std::optional<std::string> timeColumn;   // name or index; default by name
    std::optional<double> dRate;             // given: the time column is not used
};

// Raises a failure (with the file name and line) for anything it cannot read.
InputSignal ReadCsvSignal(const std::wstring& path, const CsvInputOptions& options);

struct CsvOutputColumns
{
    const std::vector<double>* pTimes;      // corrected times, seconds
    const std::vector<double>* pValues;     // physical values
    const std::vector<BlockPhase>* pPhases;
    const std::vector<uint8_t>* pOverrange;
    int nValueDigits;                       // significant digits of the values
};

void WriteCsvOutput(const std::wstring& path, const std::vector<std::string>& header, const CsvOutputColumns& columns);

const char* PhaseName(BlockPhase phase);
}
