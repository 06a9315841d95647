// CSV files: reading a recording row by row (one value column, optionally a time column) and
// writing the tool's output as it arrives (comment lines, then time, value, phase and overrange
// columns).
//
// Input rules: lines starting with '#' and empty lines are skipped; the delimiter is ',' or,
// when the first line has none, ';' or a tab; a first line with a field that is not a number is
// a header. Columns are chosen by header name (case-insensitive) or by index counted from 0.
// Without --time-column a column named "t" or starting with "time" is taken as the time
// column; its spacing gives the sample rate and must be even. The rate comes from the span of
// the first RateWindow rows (all rows of a shorter file), read before the graph starts; every
// later interval is checked against the first as the rows stream.
#pragma once

#include "Tools/Signal.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace IntDiffTool
{
class COutputFile;

struct CsvInputOptions
{
    std::optional<std::string> valueColumn;  // name or index; default the first non-time column
    std::optional<std::string> timeColumn;   // name or index; default by name
    std::optional<double> dRate;             // given: the time column is only checked against it
    std::optional<std::string> timeUnit;     // s, ms or us; default the one the column's name gives
    bool bAllowNonFinite = false;            // NaN and infinities are read (and counted), not refused
};

// Float64 values; a failure names the file and the line.
class CCsvReader : public CSignalReader
{
public:
    static constexpr size_t RateWindow = 65536;

    CCsvReader(const std::wstring& path, const CsvInputOptions& options);
    ~CCsvReader() override;
    double FractionRead() const override;
    // Every column but the time column, by header name (or index where it has none).
    const std::vector<std::string>& ValueColumns() const { return m_valueColumns; }
    // A row takes at least about 8 bytes.
    size_t ExpectedValues() const override { return static_cast<size_t>(m_nFileSize / 8); }

private:
    size_t ReadValues(BYTE* pOut, size_t nMax) override;
    // The next line that holds a row (comments and empty lines skipped), without its end.
    bool NextLine(std::string_view& line);
    void ParseRow(std::string_view line, size_t nLine);
    void CheckInterval(double dt, size_t nLine) const;

    std::wstring m_path;
    std::string m_what;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    ULONGLONG m_nFileSize = 0, m_nConsumed = 0;
    std::vector<char> m_buffer;
    size_t m_nAt = 0, m_nEnd = 0;
    bool m_bEof = false;
    size_t m_nLine = 0;
    char m_delimiter = ',';
    size_t m_valueColumn = std::string::npos;
    size_t m_timeColumn = std::string::npos;
    bool m_bTimeOptional = false;      // beside --rate: only compared with it
    double m_dSecondsPerTimeUnit = 1.0;
    size_t m_nColumns = 0;             // of the header, or of the first row without one
    std::vector<std::string> m_valueColumns;
    bool m_bHeader = false;
    bool m_bAllowNonFinite = false;
    // The first rows, read to find the rate, then handed out first.
    std::vector<double> m_window, m_windowTimes;
    std::vector<size_t> m_windowLines;
    size_t m_nWindowAt = 0;
    bool m_bWindowDone = false;
    std::pair<double, double> m_row;   // value and time of the row parsed last after the window
    double m_dFirstInterval = 0.0, m_dPreviousTime = 0.0;
};

// The tool's CSV output; times and values in their shortest round-trip form. One channel gives
// the columns time, value, phase, overrange; several a value and an overrange column each,
// named after the channel: time, value NAME..., phase, overrange NAME...
class CCsvWriter : public COutputWriter
{
public:
    CCsvWriter(COutputFile& file, const std::vector<std::string>& header, const TimeAxis& axis,
               const std::vector<std::string>& channelNames = {});
    using COutputWriter::Write;
    void Write(const OutputChunk* pChannels, size_t nChannels) override;
    void Finish() override;
    // Overwrites the header line that was written as placeholder (text padded to its length).
    void RewriteHeaderLine(const std::string& placeholder, const std::string& text);

private:
    COutputFile& m_file;
    TimeAxis m_axis;
    std::vector<std::pair<std::string, size_t>> m_headerLines;  // line and its offset in the file
};

const char* PhaseName(BlockPhase phase);
}
