// The command line: subcommand, positional arguments and options, checked against the options
// each subcommand declares, with the help text generated from the same table.
//
// Options take the forms --name, --name VALUE and --name=VALUE; a value may start with '-'
// ("--order -1"). Anything wrong with the command line is a usage error (exit code 2).
#pragma once

#include "Tools/ToolFailure.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace IntDiffTool
{
struct OptionSpec
{
    const char* pszName;       // without the dashes
    const char* pszValueName;  // null for a flag
    const char* pszHelp;
};

struct CommandSpec
{
    const char* pszName;       // "process", "state save"
    const char* pszUsage;      // after the tool's name
    const char* pszSummary;    // one paragraph
    std::vector<OptionSpec> options;
    const char* pszDetails;    // further paragraphs, may be null
};

class CArguments
{
public:
    CArguments(const CommandSpec& spec, const std::vector<std::wstring>& args);

    bool WantsHelp() const { return m_bHelp; }
    const std::vector<std::wstring>& Positional() const { return m_positional; }
    bool Has(const char* pszName) const;
    std::optional<std::wstring> Text(const char* pszName) const;
    std::optional<std::string> Utf8(const char* pszName) const;
    // A number, refused (usage error) when it is not one or lies outside [dMin, dMax].
    std::optional<double> Number(const char* pszName, double dMin, double dMax) const;
    std::optional<int> Integer(const char* pszName, int nMin, int nMax) const;
    // One of the given words.
    std::optional<std::string> Choice(const char* pszName, const std::vector<std::string>& choices) const;
    // The options given, as "--name=value" or "--name" for flags, without the named ones: the
    // command line of a run that repeats this one.
    std::vector<std::wstring> OptionArguments(const std::vector<std::string>& except) const;

private:
    const CommandSpec& m_spec;
    bool m_bHelp = false;
    std::vector<std::wstring> m_positional;
    std::map<std::string, std::wstring> m_values;
};

std::string HelpText(const CommandSpec& spec);
}
