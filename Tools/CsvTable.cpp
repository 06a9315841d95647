/*
 * Turns a delimited text file into an InputSignal and formats processed values back into such a
 * file. ReadCsvSignal loads the whole text, cuts it into numbered lines, settles the delimiter,
 * header and columns, and then converts row by row. The order matters: a column can be looked up
 * only after the header has been split off, and the default value column depends on the time
 * column. The sample rate comes from the options or from the spacing of the times. WriteCsvOutput
 * builds its text in memory and passes it to WriteFileBytes in one piece.
 */
#include "Tools/CsvTable.h"

#include "Tools/FileBytes.h"
#include "Tools/ToolFailure.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace IntDiffTool
{
namespace
{
constexpr HRESULT MalformedData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// nLine is the line's number in the file, counted from 1 with skipped lines included, so that
// messages match what an editor shows.
struct Row
{
    size_t nLine;
    std::vector<std::string> fields;
};

// Strips white space at both ends and then one pair of enclosing quotes; blanks inside the quotes
// stay. A lone quote character is kept because the size test asks for two.
std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    std::string t = s.substr(b, e - b);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        t = t.substr(1, t.size() - 2);
    return t;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Yields one field more than there are delimiters, so "1,,3" gives three fields with an empty one
// in the middle, and an empty line gives one empty field.
std::vector<std::string> Split(const std::string& line, char delimiter)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;)
    {
        const size_t end = line.find(delimiter, start);
        fields.push_back(Trim(line.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// Accepts the text only if strtod consumes all of it: "1.5" passes, "1.5 V" and an empty field do
// not. errno is cleared first because strtod sets it on a range error but never resets it; "inf"
// and "nan" parse but fail the isfinite test.
bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(value);
}

bool IsIndex(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The column a name or an index designates; npos when the header has no such name.
size_t FindColumn(const std::string& spec, const std::vector<std::string>& header, size_t nColumns)
{
    // Digits are taken as an index before the names are tried, so a header called "2" cannot be
    // chosen by name. With three columns "2" is the last valid index and "3" gives npos.
    if (IsIndex(spec))
    {
        const size_t index = std::strtoul(spec.c_str(), nullptr, 10);
        return index < nColumns ? index : std::string::npos;
    }
    for (size_t i = 0; i < header.size(); ++i)
        if (Lower(header[i]) == Lower(spec))
            return i;
    return std::string::npos;
}

bool LooksLikeTime(const std::string& name)
{
    const std::string n = Lower(name);
    // rfind with position 0 tests for a prefix. "Time (s)" and "T [ms]" match, "temperature" does
    // not.
    return n == "t" || n.rfind("time", 0) == 0 || n.rfind("t [", 0) == 0 || n.rfind("t/", 0) == 0 || n.rfind("t (", 0) == 0;
}
}

InputSignal ReadCsvSignal(const std::wstring& path, const CsvInputOptions& options)
{
    const std::string name = DisplayName(path);
    const std::string what = "reading " + name;
    std::string text = ReadFileBytes(path);
    // A UTF-8 byte order mark would otherwise stick to the first field, which would then neither
    // parse as a number nor match a column name, and would hide a leading '#'.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);

    std::vector<std::pair<size_t, std::string>> lines;
    {
        size_t start = 0, nLine = 1;
        // After the last line start becomes size + 1 and ends the loop. A file ending in a newline
        // yields one more empty line, which is skipped like the others.
        while (start <= text.size())
        {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string trimmed = Trim(line);
            // The test uses the trimmed copy but the untrimmed line is stored, since trimming
            // would remove leading or trailing tabs that delimit empty fields.
            if (!trimmed.empty() && trimmed[0] != '#')
                lines.emplace_back(nLine, line);
            start = end + 1;
            ++nLine;
        }
    }
    if (lines.empty())
        Fail(what, MalformedData, "the file holds no rows of values");

    char delimiter = ',';
    if (lines[0].second.find(',') == std::string::npos)
    {
        if (lines[0].second.find(';') != std::string::npos)
            delimiter = ';';
        else if (lines[0].second.find('\t') != std::string::npos)
            delimiter = '\t';
    }

    std::vector<Row> rows;
    for (const auto& [nLine, line] : lines)
        rows.push_back({nLine, Split(line, delimiter)});

    std::vector<std::string> header;
    {
        double dummy;
        const auto& first = rows.front().fields;
        // An empty field does not parse as a number either, so it too makes the first row a
        // header.
        if (std::any_of(first.begin(), first.end(), [&](const std::string& f) { return !ParseNumber(f, dummy); }))
        {
            // The copy must come before the erase, because first refers into the row being
            // removed.
            header = first;
            rows.erase(rows.begin());
        }
    }
    if (rows.empty())
        Fail(what, MalformedData, "the file has a header line but no rows of values");
    const size_t nColumns = std::max(header.size(), rows.front().fields.size());

    // The time column: named, or found by its header name, unless a rate is given.
    size_t timeColumn = std::string::npos;
    if (!options.dRate)
    {
        if (options.timeColumn)
        {
            timeColumn = FindColumn(*options.timeColumn, header, nColumns);
            if (timeColumn == std::string::npos)
                Fail(what, MalformedData, "the file has no column \"" + *options.timeColumn + "\" for the time");
        }
        else
            for (size_t i = 0; i < header.size(); ++i)
                if (LooksLikeTime(header[i]))
                {
                    timeColumn = i;
                    break;
                }
    }

    size_t valueColumn = std::string::npos;
    if (options.valueColumn)
    {
        valueColumn = FindColumn(*options.valueColumn, header, nColumns);
        if (valueColumn == std::string::npos)
            Fail(what, MalformedData,
                 "the file has no column \"" + *options.valueColumn + "\" (" + std::to_string(nColumns) + " columns)");
    }
    else
        for (size_t i = 0; i < nColumns; ++i)
            if (i != timeColumn)
            {
                valueColumn = i;
                break;
            }
    if (valueColumn == std::string::npos)
        Fail(what, MalformedData, "the file has no column of values besides the time");
    if (timeColumn == std::string::npos && !options.dRate)
        Fail(what, MalformedData, "the file has no time column: give the sample rate with --rate");

    InputSignal signal;
    std::vector<double> times;
    for (const Row& row : rows)
    {
        // Relies on Fail not returning: the length check guards the indexing of row.fields below
        // it. Rows may differ in length as long as they reach the columns in use.
        auto field = [&](size_t column, const char* role) {
            double v = 0.0;
            if (column >= row.fields.size())
                Fail(what, MalformedData,
                     "line " + std::to_string(row.nLine) + " has " + std::to_string(row.fields.size()) +
                         " fields, the " + role + " is in column " + std::to_string(column));
            if (!ParseNumber(row.fields[column], v))
                Fail(what, MalformedData,
                     "line " + std::to_string(row.nLine) + ", column " + std::to_string(column) + ": \"" +
                         row.fields[column] + "\" is not a number");
            return v;
        };
        signal.values.push_back(field(valueColumn, "value"));
        if (timeColumn != std::string::npos)
            times.push_back(field(timeColumn, "time"));
    }

    if (options.dRate)
        signal.dSampleRate = *options.dRate;
    else
    {
        if (times.size() < 2)
            Fail(what, MalformedData, "one row gives no sample rate: give it with --rate");
        const double span = times.back() - times.front();
        // n times enclose n - 1 intervals: 0, 0.1, 0.2, 0.3 span 0.3 over 3 intervals, a step of
        // 0.1 and a rate of 10. Averaging over the span evens out the rounding of single times.
        const double step = span / static_cast<double>(times.size() - 1);
        // Written as a negation so that a NaN step is refused as well.
        if (!(step > 0.0))
            Fail(what, MalformedData, "the time column does not increase");
        // Each interval against the first, so that the message names the row where the spacing
        // changes; the rate comes from the whole span.
        const double first = times[1] - times[0];
        for (size_t i = 1; i < times.size(); ++i)
        {
            const double dt = times[i] - times[i - 1];
            // Allows 1 % of the first interval, so with 0.1 s a deviation up to about 0.001 s
            // passes. times and rows run in parallel, which makes rows[i] the row of the offending
            // time.
            if (std::fabs(dt - first) > 0.01 * first)
                Fail(what, MalformedData,
                     "the time column is not evenly spaced (line " + std::to_string(rows[i].nLine) +
                         "): the filter needs a constant sample rate");
        }
        signal.dSampleRate = 1.0 / step;
        signal.dStartTime = times.front();
    }
    const std::string columnName = valueColumn < header.size() && !header[valueColumn].empty()
                                       ? "\"" + header[valueColumn] + "\""
                                       : std::to_string(valueColumn);
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.10g", signal.dSampleRate);
    signal.strDescription = name + " (CSV column " + columnName + ", " + std::to_string(signal.values.size()) +
                            " values, " + rate + " samples/s" + (options.dRate ? " from --rate" : " from the time column") + ")";
    return signal;
}

const char* PhaseName(BlockPhase phase)
{
    switch (phase)
    {
    case BlockPhase::LeadingPreroll:
        return "pre";
    case BlockPhase::Main:
        return "main";
    case BlockPhase::TrailingPreroll:
        return "post";
    }
    return "?";
}

// Writes a layout that ReadCsvSignal recognizes: '#' lines, then a header whose "time" column it
// finds by name. The four vectors are indexed together, so the others must be at least as long as
// pValues. Each header entry has to be a single line, or its remainder would lose the '#'.
void WriteCsvOutput(const std::wstring& path, const std::vector<std::string>& header, const CsvOutputColumns& columns)
{
    std::string text;
    // About 40 characters a row; an estimate that saves reallocations, not a limit.
    text.reserve(columns.pValues->size() * 40 + 1024);
    for (const std::string& line : header)
        text += "# " + line + "\n";
    text += "time,value,phase,overrange\n";
    char buffer[128];
    for (size_t i = 0; i < columns.pValues->size(); ++i)
    {
        std::snprintf(buffer, sizeof buffer, "%.12g,%.*g,%s,%d\n", (*columns.pTimes)[i], columns.nValueDigits,
                      (*columns.pValues)[i], PhaseName((*columns.pPhases)[i]), (*columns.pOverrange)[i] ? 1 : 0);
        text += buffer;
    }
    WriteFileBytes(path, text);
}
}
