#include "Tools/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace IntDiffTool
{
namespace
{
[[noreturn]] void Usage(const CommandSpec& spec, const std::string& text)
{
    throw CUsageError(text + " (see: intdiff " + spec.pszName + " --help)");
}
}

CArguments::CArguments(const CommandSpec& spec, const std::vector<std::wstring>& args) : m_spec(spec)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::wstring& arg = args[i];
        // Help is only noted and parsing goes on, so an unknown option beside --help still raises
        // a usage error.
        if (arg == L"--help" || arg == L"-h" || arg == L"/?")
        {
            m_bHelp = true;
            continue;
        }
        // A lone "--" and anything with a single dash, such as "-1", count as positional
        // arguments.
        if (arg.rfind(L"--", 0) != 0 || arg.size() == 2)
        {
            m_positional.push_back(arg);
            continue;
        }
        std::wstring name = arg.substr(2);
        // Stays unset without '=', which differs from the empty value of "--name=". That is why a
        // flag written as "--flag=" is refused below.
        std::optional<std::wstring> value;
        // Only the first '=' splits, so "--name=a=b" has the value "a=b".
        if (const size_t eq = name.find(L'='); eq != std::wstring::npos)
        {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const std::string narrow = ToUtf8(name);
        const auto it = std::find_if(spec.options.begin(), spec.options.end(),
                                     [&](const OptionSpec& o) { return narrow == o.pszName; });
        if (it == spec.options.end())
            Usage(spec, "unknown option --" + narrow);
        if (m_values.count(narrow))
            Usage(spec, "--" + narrow + " is given twice");
        if (it->pszValueName)
        {
            if (!value)
            {
                if (i + 1 >= args.size())
                    Usage(spec, "--" + narrow + " needs a value (" + it->pszValueName + ")");
                // The next argument is taken whatever it looks like, even "--help", and the
                // increment keeps the loop from reading it again.
                value = args[++i];
            }
        }
        else if (value)
            Usage(spec, "--" + narrow + " takes no value");
        // A flag is stored with an empty text, so Has finds it and Text returns "" rather than
        // nullopt.
        m_values[narrow] = value.value_or(L"");
    }
}

bool CArguments::Has(const char* pszName) const
{
    return m_values.count(pszName) != 0;
}

std::optional<std::wstring> CArguments::Text(const char* pszName) const
{
    const auto it = m_values.find(pszName);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> CArguments::Utf8(const char* pszName) const
{
    const auto t = Text(pszName);
    if (!t)
        return std::nullopt;
    return ToUtf8(*t);
}

std::optional<double> CArguments::Number(const char* pszName, double dMin, double dMax) const
{
    const auto t = Utf8(pszName);
    if (!t)
        return std::nullopt;
    // strtod sets errno on a range error but does not clear it, so an old ERANGE would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t->c_str(), &end);
    // The end pointer must reach the end of the text, which refuses "3x". Empty text would pass
    // that comparison and needs its own test; "inf" and "nan" parse but are not finite.
    if (t->empty() || end != t->c_str() + t->size() || errno == ERANGE || !std::isfinite(v))
        Usage(m_spec, "--" + std::string(pszName) + " needs a number, not \"" + *t + "\"");
    if (v < dMin || v > dMax)
    {
        char range[128];
        std::snprintf(range, sizeof range, "between %g and %g", dMin, dMax);
        // A maximum this large stands for no upper limit, so the message leaves it out.
        if (dMin == 0.0 && dMax > 1e300)
            std::snprintf(range, sizeof range, "at least 0");
        Usage(m_spec, "--" + std::string(pszName) + " must be " + range + ", not " + *t);
    }
    return v;
}

std::optional<int> CArguments::Integer(const char* pszName, int nMin, int nMax) const
{
    const auto t = Utf8(pszName);
    if (!t)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 10 is fixed: "010" is 10, and "0x10" stops at the x and is refused.
    const long v = std::strtol(t->c_str(), &end, 10);
    if (t->empty() || end != t->c_str() + t->size() || errno == ERANGE)
        Usage(m_spec, "--" + std::string(pszName) + " needs a whole number, not \"" + *t + "\"");
    // The range is tested on the long, before the cast to int could change the value.
    if (v < nMin || v > nMax)
        Usage(m_spec, "--" + std::string(pszName) + " must be between " + std::to_string(nMin) + " and " +
                          std::to_string(nMax) + ", not " + *t);
    return static_cast<int>(v);
}

std::optional<std::string> CArguments::Choice(const char* pszName, const std::vector<std::string>& choices) const
{
    const auto t = Utf8(pszName);
    if (!t)
        return std::nullopt;
    // The comparison is exact, including upper and lower case.
    if (std::find(choices.begin(), choices.end(), *t) == choices.end())
    {
        std::string list;
        for (const std::string& c : choices)
            list += (list.empty() ? "" : ", ") + c;
        Usage(m_spec, "--" + std::string(pszName) + " must be one of " + list + ", not \"" + *t + "\"");
    }
    return t;
}

std::vector<std::wstring> CArguments::OptionArguments(const std::vector<std::string>& except) const
{
    std::vector<std::wstring> args;
    for (const auto& [name, value] : m_values)
    {
        if (std::find(except.begin(), except.end(), name) != except.end())
            continue;
        const auto spec = std::find_if(m_spec.options.begin(), m_spec.options.end(),
                                       [&](const OptionSpec& o) { return name == o.pszName; });
        const bool bFlag = spec != m_spec.options.end() && !spec->pszValueName;
        args.push_back(L"--" + FromUtf8(name) + (bFlag ? L"" : L"=" + value));
    }
    return args;
}

std::string HelpText(const CommandSpec& spec)
{
    std::string text = std::string("Usage: intdiff ") + spec.pszUsage + "\n\n" + spec.pszSummary + "\n";
    if (!spec.options.empty())
    {
        text += "\nOptions:\n";
        for (const OptionSpec& o : spec.options)
        {
            std::string left = std::string("  --") + o.pszName + (o.pszValueName ? std::string(" ") + o.pszValueName : "");
            // The help column starts at 24. "  --order N" has 11 characters and is padded; a left
            // part of 24 or more puts its help on the next line.
            if (left.size() < 24)
                left.resize(24, ' ');
            else
                left += "\n" + std::string(24, ' ');
            // Continuation lines of an option's help are indented under its first.
            std::string help;
            for (const char* p = o.pszHelp; *p; ++p)
            {
                help += *p;
                if (*p == '\n')
                    help += std::string(24, ' ');
            }
            text += left + help + "\n";
        }
        // The constructor handles --help itself, so it has no table entry to print from.
        text += "  --help                Show this text.\n";
    }
    if (spec.pszDetails)
        text += std::string("\n") + spec.pszDetails + "\n";
    return text;
}
}
