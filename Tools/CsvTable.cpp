/*
 * Reads a recording from a CSV file as a stream of doubles and writes the tool's results as CSV
 * text. The reader's constructor does the deciding: from the first lines it settles delimiter,
 * header, columns and time unit, then parses a window of rows to find or check the sample rate.
 * ReadValues hands out that window first and afterwards parses one row per value. NextLine and
 * ParseRow serve both stages, and m_bWindowDone tells ParseRow which of them is running. The
 * writer puts out its header on construction, then formats rows straight into space reserved in
 * the output file.
 */
#include "Tools/CsvTable.h"

#include "Tools/FileBytes.h"
#include "Tools/OutputFile.h"
#include "Tools/ToolFailure.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace IntDiffTool
{
namespace
{
// Reported when the content of the file is at fault; failed system calls go through
// FailWithLastError instead.
constexpr HRESULT MalformedData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// Strips outer blanks, then one pair of enclosing quotes. Blanks inside the quotes stay, so a
// quoted " 5 " keeps them and ParseNumber refuses it. The result points into the caller's text and
// must not outlive it.
std::string_view TrimView(std::string_view t)
{
    // The cast matters for UTF-8 text: std::isspace is undefined for negative char values.
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
        t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.remove_suffix(1);
    // The size test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        t = t.substr(1, t.size() - 2);
    return t;
}

std::string Trim(const std::string& s)
{
    return std::string(TrimView(s));
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Cuts at every delimiter, even one inside quotes, which matches the way ParseRow counts fields.
// Empty fields are kept: "a,,b" gives three and "a," gives two, the last one empty.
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

// A number as strtod reads it in full: std::from_chars first (several times faster), strtod
// for what it leaves (subnormals, hexadecimal). Infinities and NaN count as numbers here.
bool ParseNumber(std::string_view text, double& value)
{
    // strtod takes one leading '+', from_chars none.
    if (!text.empty() && text.front() == '+')
    {
        // After this, "+5" reads as 5. A second sign is refused below because from_chars would
        // accept the "-5" left over from "+-5", which strtod does not.
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return false;
    }
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both conditions are needed: from_chars also succeeds on "12abc", stopping after the 12.
    if (ec == std::errc() && end == text.data() + text.size())
        return true;
    // Keeps the text and its terminating zero within the 408 bytes of copy.
    if (text.size() > 400)
        return false;
    char copy[408];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    char* stop = nullptr;
    value = std::strtod(copy, &stop);
    // strtod skips leading blanks where from_chars does not, so the test of the first character
    // keeps both paths equally strict. A number too large for a double, such as 1e400, arrives
    // here and becomes infinity, which counts as a number.
    return stop == copy + text.size() && !std::isspace(static_cast<unsigned char>(copy[0]));
}

// The rate of evenly spaced, increasing times (every interval within 1 % of the first), from
// their span; none for anything else.
std::optional<double> EvenRate(const std::vector<double>& times)
{
    if (times.size() < 2)
        return std::nullopt;
    const double first = times[1] - times[0];
    // Written as a negated <= so that a NaN interval, whose comparisons are all false, ends in
    // "none". Falling times end there too, since 0.01 * first is then negative and no absolute
    // value lies below it.
    for (size_t i = 1; i < times.size(); ++i)
        if (!(std::fabs(times[i] - times[i - 1] - first) <= 0.01 * first))
            return std::nullopt;
    const double step = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
    // Identical times pass the loop with intervals of 0 and are caught here, before the division.
    // Times 0, 0.001 and 0.002 give a step of 0.001 and a rate of 1000.
    if (!(step > 0.0))
        return std::nullopt;
    return 1.0 / step;
}

bool IsIndex(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The column a name or an index designates; npos when the header has no such name.
size_t FindColumn(const std::string& spec, const std::vector<std::string>& header, size_t nColumns)
{
    // Digits always mean an index, so a column whose header is "2024" can only be chosen by its
    // position.
    if (IsIndex(spec))
    {
        const size_t index = std::strtoul(spec.c_str(), nullptr, 10);
        // A number too large for strtoul comes back as the largest unsigned long, which fails this
        // range test like any other index past the last column.
        return index < nColumns ? index : std::string::npos;
    }
    for (size_t i = 0; i < header.size(); ++i)
        if (Lower(header[i]) == Lower(spec))
            return i;
    return std::string::npos;
}

// rfind(x, 0) == 0 tests for a prefix. A bare "t" must be the whole name or be followed by a unit
// mark, so that "temperature" is not taken for a time.
bool LooksLikeTime(const std::string& name)
{
    const std::string n = Lower(name);
    return n == "t" || n.rfind("time", 0) == 0 || n.rfind("t [", 0) == 0 || n.rfind("t/", 0) == 0 ||
           n.rfind("t (", 0) == 0 || n.rfind("t_", 0) == 0;
}

// Seconds per unit of the time units the tool knows; 0 for any other.
double SecondsPer(const std::string& unit)
{
    const std::string u = Lower(unit);
    if (u == "s" || u == "sec" || u == "seconds")
        return 1.0;
    if (u == "ms" || u == "msec")
        return 1e-3;
    if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs" || u == "usec")  // µ (micro sign), μ (Greek mu)
        return 1e-6;
    if (u == "min")
        return 60.0;
    // Zero is no valid factor and so serves as the mark for an unknown unit, which the constructor
    // tests for.
    return 0.0;
}

// The unit a time column's name gives: "time [ms]", "t (us)", "t/s", "Time_ms"; empty for none.
std::string TimeUnitInName(const std::string& name)
{
    // Brackets take precedence over '/' and '_'. In "time [ms]" the bracket is at 5 and its
    // partner at 8, so the two characters from 6 on are the unit; without a closing bracket the
    // rest of the name is taken.
    const size_t open = name.find_first_of("[(");
    if (open != std::string::npos)
    {
        const size_t close = name.find(name[open] == '[' ? ']' : ')', open);
        return std::string(TrimView(std::string_view(name).substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1)));
    }
    // Whatever follows the last mark counts as the unit: "time_stamp" gives "stamp", which the
    // constructor does not accept as a unit.
    const size_t mark = name.find_last_of("/_");
    return mark == std::string::npos ? std::string() : std::string(TrimView(std::string_view(name).substr(mark + 1)));
}
}

// Leaves the reader with its format complete and the first rows parsed in m_window. The order is
// fixed: the delimiter is needed to split the header, the header to find the columns, and the
// columns, field count and time factor to parse any row.
CCsvReader::CCsvReader(const std::wstring& path, const CsvInputOptions& options)
    : m_path(path), m_what("reading " + DisplayName(path)), m_buffer(1 << 20)
{
    const std::string name = DisplayName(path);
    m_hFile = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
        FailWithLastError(m_what);
    LARGE_INTEGER size{};
    GetFileSizeEx(m_hFile, &size);
    m_nFileSize = static_cast<ULONGLONG>(size.QuadPart);

    std::string_view first;
    // The view points into m_buffer and holds only until the next NextLine call, which may move
    // the buffer's content. That is why the fields and the row text are copied into strings below.
    if (!NextLine(first))
        Fail(m_what, MalformedData, "the file holds no rows of values");
    // A comma anywhere in the line wins: a first line holding both ',' and ';' is split at the
    // commas.
    if (first.find(',') == std::string_view::npos)
    {
        if (first.find(';') != std::string_view::npos)
            m_delimiter = ';';
        else if (first.find('\t') != std::string_view::npos)
            m_delimiter = '\t';
    }
    const std::vector<std::string> firstFields = Split(std::string(first), m_delimiter);
    std::vector<std::string> header;
    {
        double dummy;
        // One field that is no number is enough, and an empty field is one. "nan" and "inf" parse
        // as numbers, so a first row holding them is still taken as data.
        if (std::any_of(firstFields.begin(), firstFields.end(), [&](const std::string& f) { return !ParseNumber(f, dummy); }))
            header = firstFields;
    }
    // The first row of values: from the line read already, or the next one.
    std::string rowText;
    // Kept beside the text because the row is parsed much later, and a failure then has to name
    // its own line.
    size_t nRowLine = m_nLine;
    if (header.empty())
        rowText = std::string(first);
    else
    {
        std::string_view next;
        if (!NextLine(next))
            Fail(m_what, MalformedData, "the file has a header line but no rows of values");
        rowText = std::string(next);
        nRowLine = m_nLine;
    }
    const size_t nColumns = header.empty() ? Split(rowText, m_delimiter).size() : header.size();
    m_nColumns = nColumns;
    m_bHeader = !header.empty();
    m_bAllowNonFinite = options.bAllowNonFinite;

    // The time column: named, or found by its header name. With --rate it is never the value
    // column either, and it must not contradict the rate.
    if (options.timeColumn)
    {
        m_timeColumn = FindColumn(*options.timeColumn, header, nColumns);
        if (m_timeColumn == std::string::npos)
            Fail(m_what, MalformedData, "the file has no column \"" + QuotedText(*options.timeColumn) + "\" for the time");
    }
    else
        for (size_t i = 0; i < header.size(); ++i)
            if (LooksLikeTime(header[i]))
            {
                m_timeColumn = i;
                break;
            }
    // Makes ParseRow tolerate time fields that are not numbers while the window is read.
    m_bTimeOptional = options.dRate.has_value();
    // How messages name a column: the quoted header name, or the index when the header is absent
    // or empty there.
    auto nameOf = [&](size_t column) {
        if (column >= header.size() || header[column].empty())
            return std::to_string(column);
        std::string quoted(1, '"');
        quoted += QuotedText(header[column]);
        return quoted += '"';
    };
    if (options.valueColumn)
    {
        m_valueColumn = FindColumn(*options.valueColumn, header, nColumns);
        if (m_valueColumn == std::string::npos)
            Fail(m_what, MalformedData,
                 "the file has no column \"" + QuotedText(*options.valueColumn) + "\" (" + std::to_string(nColumns) + " columns)");
        // m_valueColumn is a real column at this point, so the two can only be equal when a time
        // column was found.
        if (m_valueColumn == m_timeColumn)
            throw CUsageError("column " + nameOf(m_valueColumn) + " of " + name +
                              " is its time column: choose the values with --column, or another time column with --time-column");
    }
    else
        for (size_t i = 0; i < nColumns; ++i)
            if (i != m_timeColumn)
            {
                m_valueColumn = i;
                break;
            }
    if (m_valueColumn == std::string::npos)
        Fail(m_what, MalformedData, "the file has no column of values besides the time");
    for (size_t i = 0; i < nColumns; ++i)
        if (i != m_timeColumn)
            m_valueColumns.push_back(i < header.size() && !header[i].empty() ? header[i] : std::to_string(i));
    if (m_timeColumn == std::string::npos && !options.dRate)
        Fail(m_what, MalformedData, "the file has no time column: give the sample rate with --rate");

    // The time column's unit: --time-unit, else the one its name gives, else seconds. A unit
    // the tool does not know is refused: guessing seconds was off by a factor of 1000 for ms.
    std::string timeUnit = "s", unknownUnit;
    if (m_timeColumn != std::string::npos)
    {
        // An explicit unit overrides the one in the name, so a name with an unknown unit does no
        // harm once --time-unit is given.
        if (options.timeUnit)
            timeUnit = *options.timeUnit;
        else if (m_timeColumn < header.size() && !TimeUnitInName(header[m_timeColumn]).empty())
        {
            timeUnit = TimeUnitInName(header[m_timeColumn]);
            if (SecondsPer(timeUnit) == 0.0)
            {
                if (!options.dRate)
                    throw CUsageError("the time column " + nameOf(m_timeColumn) + " of " + name + " gives its times in \"" +
                                      QuotedText(timeUnit) +
                                      "\", a unit the tool does not know: give it with --time-unit s|ms|us");
                // With --rate the times are not essential, so the run goes on. Seconds only stand
                // in as a factor here; the non-empty unknownUnit keeps the column from being
                // compared with the rate below.
                unknownUnit = timeUnit;
                timeUnit = "s";
            }
        }
        m_dSecondsPerTimeUnit = SecondsPer(timeUnit);
    }

    // The rate comes from the span of the first rows (all of them in a file of up to
    // RateWindow rows); the rows after them are checked against it as they stream.
    ParseRow(rowText, nRowLine);
    // The size is tested before NextLine is called. The other way round, a full window would cost
    // the file one row, read but never parsed.
    for (std::string_view line; m_window.size() < RateWindow && NextLine(line);)
        ParseRow(line, m_nLine);
    std::string timeNote;
    if (options.dRate)
    {
        m_format.dSampleRate = *options.dRate;
        if (m_timeColumn != std::string::npos)
        {
            // A usable time column that gives another rate means one of the two is wrong.
            const std::optional<double> columnRate =
                unknownUnit.empty() ? EvenRate(m_windowTimes) : std::optional<double>();
            // The tolerance is relative: for a rate of 1000, a column giving 1000.0005 agrees and
            // one giving 1000.01 is refused.
            if (columnRate && std::fabs(*columnRate - *options.dRate) > 1e-6 * *options.dRate)
            {
                char text[64];
                std::snprintf(text, sizeof text, "%.10g", *columnRate);
                char given[64];
                std::snprintf(given, sizeof given, "%.10g", *options.dRate);
                throw CUsageError("--rate " + std::string(given) + " disagrees with the time column " + nameOf(m_timeColumn) +
                                  " of " + name + " (" + text + " samples/s): give the right one, or leave --rate out");
            }
            // An evenly spaced column still supplies the start time, although the rate comes from
            // the option.
            if (columnRate)
                m_format.dStartTime = m_windowTimes.front();
            timeNote = ", time column " + nameOf(m_timeColumn) +
                       (columnRate               ? " agrees"
                        : !unknownUnit.empty()   ? " not used: its unit is not known"
                                                 : " not used: not evenly spaced");
            // The later rows' times are not read: --rate holds.
            m_timeColumn = std::string::npos;
        }
    }
    else
    {
        if (m_windowTimes.size() < 2)
            Fail(m_what, MalformedData, "one row gives no sample rate: give it with --rate");
        // The whole span is used rather than one interval, so that rounding in the printed times
        // is spread over all the intervals: an error of 0.0001 in the span of 1001 rows changes
        // the step by only 0.0000001.
        const double span = m_windowTimes.back() - m_windowTimes.front();
        const double step = span / static_cast<double>(m_windowTimes.size() - 1);
        if (!(step > 0.0))
            Fail(m_what, MalformedData, "the time column does not increase");
        // Has to be set before the loop, since CheckInterval compares with it. A first interval of
        // zero or below cannot pass there, because the span is already known to be positive.
        m_dFirstInterval = m_windowTimes[1] - m_windowTimes[0];
        for (size_t i = 1; i < m_windowTimes.size(); ++i)
            CheckInterval(m_windowTimes[i] - m_windowTimes[i - 1], m_windowLines[i]);
        // Lets the first row after the window be checked against the window's last one.
        m_dPreviousTime = m_windowTimes.back();
        m_format.dSampleRate = 1.0 / step;
        m_format.dStartTime = m_windowTimes.front();
    }
    // The times and line numbers served only to find the rate; the values stay in m_window for
    // ReadValues.
    m_windowTimes = {};
    m_windowLines = {};
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.10g", m_format.dSampleRate);
    m_format.strDescription = name + " (CSV column " + nameOf(m_valueColumn) + ", " + rate + " samples/s" +
                              (options.dRate ? " from --rate" + timeNote
                                             : " from the time column " + nameOf(m_timeColumn) + " in " + timeUnit) +
                              ")";
}

CCsvReader::~CCsvReader()
{
    CloseHandle(m_hFile);
}

// Measures against the first interval, not the one before, so small changes cannot add up to a
// drift. With a first interval of 0.001, 0.001005 passes and 0.00102 fails.
void CCsvReader::CheckInterval(double dt, size_t nLine) const
{
    if (std::fabs(dt - m_dFirstInterval) > 0.01 * m_dFirstInterval)
        Fail(m_what, MalformedData,
             "the time column is not evenly spaced (line " + std::to_string(nLine) +
                 "): the filter needs a constant sample rate");
}

// Hands out a view into m_buffer, valid until the next call. Returns false only at the end of the
// file; a failed read raises a failure.
bool CCsvReader::NextLine(std::string_view& line)
{
    for (;;)
    {
        const char* begin = m_buffer.data() + m_nAt;
        const char* end = m_buffer.data() + m_nEnd;
        const char* nl = static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(end - begin)));
        if (!nl && !m_bEof)
        {
            // Keep the partial line, read more behind it.
            const size_t keep = m_nEnd - m_nAt;
            // memmove because the source and destination can overlap. The move also makes room for
            // the next read.
            std::memmove(m_buffer.data(), begin, keep);
            m_nAt = 0;
            m_nEnd = keep;
            // The buffer is full with a single unfinished line. Without the growth, ReadFile would
            // be asked for 0 bytes, and its answer of 0 would pass for the end of the file.
            if (m_nEnd == m_buffer.size())
                m_buffer.resize(m_buffer.size() * 2);
            DWORD n = 0;
            if (!ReadFile(m_hFile, m_buffer.data() + m_nEnd, static_cast<DWORD>(m_buffer.size() - m_nEnd), &n, nullptr))
                FailWithLastError(m_what);
            m_nConsumed += n;
            // Only a read of 0 bytes marks the end; a short read does not. The loop then runs once
            // more, so a last line without a newline is still handed out.
            m_bEof = n == 0;
            m_nEnd += n;
            // Skips the UTF-8 byte order mark, which would otherwise stick to the first header
            // name or make the first number unreadable. The test on m_nLine confines this to the
            // start of the file.
            if (m_nLine == 0 && m_nEnd >= 3 && std::memcmp(m_buffer.data(), "\xEF\xBB\xBF", 3) == 0)
                m_nAt = 3;
            continue;
        }
        if (!nl && begin == end)
            return false;
        const char* stop = nl ? nl : end;
        m_nAt = static_cast<size_t>(stop - m_buffer.data()) + (nl ? 1 : 0);
        // Comments and blank lines count too, so the numbers in messages match those of a text
        // editor.
        ++m_nLine;
        std::string_view text(begin, static_cast<size_t>(stop - begin));
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        const std::string_view trimmed = TrimView(text);
        if (!trimmed.empty() && trimmed[0] != '#')
        {
            // The trimmed text only serves the test above. In a tab-delimited file a leading or
            // trailing tab stands for an empty field, and trimming it would change the field
            // count.
            line = text;
            return true;
        }
    }
}

// Puts the row's value, and its time if a time column is in use, into the window or, once
// m_bWindowDone is set, into m_row. A field count that differs, or a value that cannot be used,
// raises a failure with the line number.
void CCsvReader::ParseRow(std::string_view line, size_t nLine)
{
    // Every row has the header's fields: a stray delimiter would shift the values silently.
    const size_t nFields = static_cast<size_t>(std::count(line.begin(), line.end(), m_delimiter)) + 1;
    if (nFields != m_nColumns)
        Fail(m_what, MalformedData,
             "line " + std::to_string(nLine) + " has " + std::to_string(nFields) + " fields, the " +
                 (m_bHeader ? "header has " : "first row has ") + std::to_string(m_nColumns));
    // Only the fields the run needs are cut out and parsed.
    const size_t last = m_timeColumn == std::string::npos ? m_valueColumn : std::max(m_valueColumn, m_timeColumn);
    std::string_view value, time;
    size_t column = 0, start = 0;
    for (; column <= last; ++column)
    {
        // start equal to the size is still a field, the empty one after a trailing delimiter: in
        // "5," the second field starts at 2, the length of the line. Only a start beyond it means
        // that the line has run out.
        if (start > line.size())
            break;
        // find gives npos for the last field; the minimum turns that into the end of the line.
        const size_t stop = std::min(line.find(m_delimiter, start), line.size());
        const std::string_view field = line.substr(start, stop - start);
        if (column == m_valueColumn)
            value = field;
        if (column == m_timeColumn)
            time = field;
        start = stop + 1;
    }
    auto number = [&](std::string_view field, size_t c, const char* role) {
        // After the loop, column is the number of fields cut out, so this is true when the wanted
        // one was not reached.
        if (column <= c)
            Fail(m_what, MalformedData,
                 "line " + std::to_string(nLine) + " has " + std::to_string(nFields) + " fields, the " + role +
                     " is in column " + std::to_string(c));
        const std::string_view text = TrimView(field);
        double v = 0.0;
        if (!ParseNumber(text, v))
            Fail(m_what, MalformedData,
                 "line " + std::to_string(nLine) + ", column " + std::to_string(c) + ": \"" + QuotedText(text) +
                     "\" is not a number");
        if (!std::isfinite(v) && !m_bAllowNonFinite)
            Fail(m_what, MalformedData,
                 "line " + std::to_string(nLine) + ", column " + std::to_string(c) + ": \"" + QuotedText(text) +
                     "\" is not a finite number (--allow-nonfinite processes such values as they are)");
        return v;
    };
    const double v = number(value, m_valueColumn, "value");
    // Reached for files without a time column, and for every row after the window when --rate is
    // given, since the constructor then clears m_timeColumn.
    if (m_timeColumn == std::string::npos)
    {
        if (m_bWindowDone)
            m_row = {v, 0.0};
        else
            m_window.push_back(v);
        return;
    }
    // A time column beside --rate is only compared with it: a field that is no number makes it
    // unusable, not the file.
    double t = std::numeric_limits<double>::quiet_NaN();
    if (!m_bTimeOptional || (column > m_timeColumn && ParseNumber(TrimView(time), t) && std::isfinite(t)))
        t = (m_bTimeOptional ? t : number(time, m_timeColumn, "time")) * m_dSecondsPerTimeUnit;
    if (m_bWindowDone)
    {
        // The constructor has set m_dPreviousTime to the window's last time, so the step from the
        // window into the stream is checked as well.
        CheckInterval(t - m_dPreviousTime, nLine);
        m_dPreviousTime = t;
        m_row = {v, t};
    }
    else
    {
        m_window.push_back(v);
        m_windowTimes.push_back(t);
        m_windowLines.push_back(nLine);
    }
}

// Fills pOut, which must have room for nMax doubles, and returns how many were written; fewer than
// nMax means the file has ended. Rows are parsed as they are asked for, so a bad row far into the
// file fails only when it is reached.
size_t CCsvReader::ReadValues(BYTE* pOut, size_t nMax)
{
    double* out = reinterpret_cast<double*>(pOut);
    size_t n = 0;
    while (n < nMax && m_nWindowAt < m_window.size())
        out[n++] = m_window[m_nWindowAt++];
    // m_nWindowAt keeps its value, which now lies beyond the empty window, so later calls skip the
    // copying loop.
    if (m_nWindowAt == m_window.size() && !m_window.empty())
        m_window = {};
    // Must come before the loop: ParseRow would otherwise append to m_window and leave m_row
    // unchanged. If the window is not used up yet, n equals nMax and the loop does not run.
    m_bWindowDone = true;
    for (std::string_view line; n < nMax && NextLine(line);)
    {
        ParseRow(line, m_nLine);
        out[n++] = m_row.first;
    }
    return n;
}

// Bytes read but still waiting in the buffer do not count: with 1 MiB of a 4 MiB file read and
// half of that unparsed, the result is 0.125. The window's rows count as read from construction
// on, and an empty file gives 1.
double CCsvReader::FractionRead() const
{
    return m_nFileSize ? static_cast<double>(m_nConsumed - (m_nEnd - m_nAt)) / static_cast<double>(m_nFileSize) : 1.0;
}

// These words go into the phase column. Write's row size leaves room for five characters, so a
// longer word needs a larger row there.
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

CCsvWriter::CCsvWriter(COutputFile& file, const std::vector<std::string>& header, const TimeAxis& axis,
                       const std::vector<std::string>& channelNames)
    : m_file(file), m_axis(axis)
{
    std::string text;
    for (const std::string& line : header)
    {
        // The offset skips the "# " in front of the line. With a first line "abc" it is 2, and the
        // next line's is 8. It counts from the start of this text, so nothing may be written to
        // the file before it.
        m_headerLines.emplace_back(line, text.size() + 2);
        text += "# " + line + "\n";
    }
    if (channelNames.size() < 2)
        text += "time,value,phase,overrange\n";
    else
    {
        text += "time";
        for (const std::string& name : channelNames)
            text += ",value " + name;
        text += ",phase";
        for (const std::string& name : channelNames)
            text += ",overrange " + name;
        text += "\n";
    }
    m_file.Write(text);
}

// Needs at least one channel. The number of rows, the block start and the phase come from the
// first chunk alone, so all chunks must cover the same block with at least as many values. The
// overrange flag belongs to the chunk and is repeated on each of its rows.
void CCsvWriter::Write(const OutputChunk* pChannels, size_t nChannels)
{
    const OutputChunk& first = pChannels[0];
    // The worst case for a row: 25 for the time, a comma, the phase and the newline fit into 32;
    // each channel adds a comma, 25 for the value, a comma and the flag, which makes 28. A new
    // column has to be added here too, as the code below does not check for space.
    const size_t rowBytes = 32 + 28 * nChannels;
    const char* phase = PhaseName(first.ePhase);
    const size_t nPhase = std::strlen(phase);
    for (size_t k = 0; k < first.nValues;)
    {
        // Bounds the space reserved at once: with one channel a row takes up to 60 bytes, so a
        // full batch asks for 245760.
        const size_t n = std::min<size_t>(first.nValues - k, 4096);
        char* const start = m_file.Reserve(n * rowBytes);
        char* p = start;
        for (size_t i = k; i < k + n; ++i)
        {
            // Times and values in the shortest form that reads back as the same double
            // (std::to_chars without a precision): epoch times keep their fractions.
            p = std::to_chars(p, p + 25, m_axis.At(first.dBlockStart, i)).ptr;
            for (size_t c = 0; c < nChannels; ++c)
            {
                *p++ = ',';
                p = std::to_chars(p, p + 25, pChannels[c].pValues[i]).ptr;
            }
            *p++ = ',';
            std::memcpy(p, phase, nPhase);
            p += nPhase;
            for (size_t c = 0; c < nChannels; ++c)
            {
                *p++ = ',';
                *p++ = pChannels[c].bOverrange ? '1' : '0';
            }
            *p++ = '\n';
        }
        // Reserve was given the worst case; this reports the bytes really used, so the next batch
        // follows without a gap.
        m_file.Appended(static_cast<size_t>(p - start));
        k += n;
    }
}

// Write leaves no rows behind in this object, so there is nothing to put out at the end.
void CCsvWriter::Finish()
{
}

// Replaces text in place, so the length has to stay the same: 12 characters over a placeholder of
// 20 get 8 blanks. An unknown placeholder, or a text longer than it, leaves the file unchanged
// without an error. Of equal header lines the first is replaced, and the stored placeholder stays
// valid for another call.
void CCsvWriter::RewriteHeaderLine(const std::string& placeholder, const std::string& text)
{
    for (const auto& [line, offset] : m_headerLines)
        if (line == placeholder && text.size() <= line.size())
        {
            const std::string padded = text + std::string(line.size() - text.size(), ' ');
            m_file.WriteAt(offset, padded.data(), padded.size());
            return;
        }
}
}
