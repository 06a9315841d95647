// intdiff info: what a host learns about "Orvanta Int / Diff" from the registry (COM keys,
// the filter mapper's entries with merit, pins and media types, the family category with its
// short name) and from the filter itself (pins and the types they offer, property pages, the
// size of its persisted state), and the module's version.
#include "Tools/Commands.h"

#include "Family/OvxFamilyFilters.h"
#include "Contracts/OvxInterfaces.h"
#include "Tools/FilterSetup.h"
#include "Tools/ToolFailure.h"

#include <dshow.h>
#include <mmreg.h>
#include <uuids.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace IntDiffTool
{
namespace
{
// The text is 38 characters with its braces plus the terminating null, so 64 leaves room to spare.
std::string GuidText(REFGUID guid)
{
    wchar_t text[64];
    StringFromGUID2(guid, text, 64);
    return ToUtf8(text);
}

// Falls back to the braced text for identifiers outside the table. GUID_NULL is listed as a
// subtype name and reads that way wherever it turns up.
std::string GuidName(REFGUID g)
{
    struct Known
    {
        const GUID* pGuid;
        const char* pszName;
    };
    static const Known known[] = {
        {&MEDIATYPE_Audio, "MEDIATYPE_Audio"},
        {&MEDIATYPE_SignalIntRate, "MEDIATYPE_SignalIntRate"},
        {&MEDIATYPE_SignalDoubleRate, "MEDIATYPE_SignalDoubleRate"},
        {&MEDIATYPE_SignalExtended, "MEDIATYPE_SignalExtended"},
        {&MEDIASUBTYPE_Signal, "MEDIASUBTYPE_Signal"},
        {&MEDIASUBTYPE_PCM, "MEDIASUBTYPE_PCM"},
        {&MEDIASUBTYPE_IEEE_FLOAT, "MEDIASUBTYPE_IEEE_FLOAT"},
        {&GUID_NULL, "MEDIASUBTYPE_NULL"},
        {&FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx"},
        {&FORMAT_SignalDoubleRate, "FORMAT_SignalDoubleRate"},
        {&FORMAT_SignalIntRate, "FORMAT_SignalIntRate"},
    };
    for (const Known& k : known)
        if (IsEqualGUID(*k.pGuid, g))
            return k.pszName;
    return GuidText(g);
}

// pszTail is appended as it stands and so has to bring its own leading backslash.
std::wstring KeyPath(REFGUID guid, const wchar_t* pszTail = L"")
{
    return L"CLSID\\" + FromUtf8(GuidText(guid)) + pszTail;
}

// A null pszValue reads the key's default value. The result is empty when the key or value is
// missing, has another type or does not fit the buffer; callers choose their own fallback text.
// RegGetValueW guarantees the terminating null that ToUtf8 depends on.
std::optional<std::string> RegText(const std::wstring& key, const wchar_t* pszValue)
{
    wchar_t buffer[2048];
    DWORD cb = sizeof buffer;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), pszValue, RRF_RT_REG_SZ, nullptr, buffer, &cb) != ERROR_SUCCESS)
        return std::nullopt;
    return ToUtf8(buffer);
}

std::vector<BYTE> RegBinary(const std::wstring& key, const wchar_t* pszValue)
{
    DWORD cb = 0;
    // The first call only asks for the size, the second fetches the data. If the value grows in
    // between, the second call fails and the result is empty, the same as for a missing value.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), pszValue, RRF_RT_REG_BINARY, nullptr, nullptr, &cb) != ERROR_SUCCESS)
        return {};
    std::vector<BYTE> data(cb);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), pszValue, RRF_RT_REG_BINARY, nullptr, data.data(), &cb) != ERROR_SUCCESS)
        return {};
    // The second call may return fewer bytes than the first announced.
    data.resize(cb);
    return data;
}

// The filter mapper's binary filter data: version 2, merit, pins ("0pi3"...) each with flags
// and media types ("0ty3"...) given as offsets of their GUIDs from the block's start.
std::string DescribeFilterData(const std::vector<BYTE>& d, const char* indent)
{
    // Gives no value when fewer than four bytes remain, which the loops below take as the end of
    // the data. memcpy avoids any demand on the alignment of the byte block.
    auto dword = [&](size_t at) -> std::optional<DWORD> {
        if (at + 4 > d.size())
            return std::nullopt;
        DWORD v;
        std::memcpy(&v, &d[at], 4);
        return v;
    };
    auto guid = [&](size_t at) -> std::string {
        if (at + sizeof(GUID) > d.size())
            return "?";
        GUID g;
        std::memcpy(&g, &d[at], sizeof g);
        return GuidName(g);
    };
    const auto version = dword(0), merit = dword(4), pins = dword(8);
    // A block shorter than 12 bytes ends here, since the three leading numbers are needed for the
    // heading.
    if (!version || !merit || !pins)
        return std::string(indent) + "(filter data unreadable)\n";
    char text[256];
    std::snprintf(text, sizeof text, "%smerit 0x%08lX, filter data version %lu, %lu pin%s\n", indent,
                  static_cast<unsigned long>(*merit), static_cast<unsigned long>(*version), static_cast<unsigned long>(*pins),
                  *pins == 1 ? "" : "s");
    std::string s = text;
    // The first pin record follows a 16-byte header. With one pin, one media type and no mediums,
    // the pin is read at 16, its type record at 40 and the next pin would start at 56.
    size_t at = 16;
    // The limits of 64 here and for the types keep a garbage count from producing an endless
    // listing. A record cut short ends its loop, and what was gathered so far is still returned.
    for (DWORD p = 0; p < *pins && p < 64; ++p)
    {
        // Pin record: id, flags, instances, media type count, medium count, category offset.
        const auto flags = dword(at + 4), types = dword(at + 12), mediums = dword(at + 16);
        if (!flags || !types || !mediums)
            break;
        std::snprintf(text, sizeof text, "%s  registered pin %lu: %s%s%s%s\n", indent, static_cast<unsigned long>(p),
                      (*flags & REG_PINFLAG_B_OUTPUT) ? "output" : "input", (*flags & REG_PINFLAG_B_RENDERER) ? ", rendered" : "",
                      (*flags & REG_PINFLAG_B_ZERO) ? ", zero allowed" : "", (*flags & REG_PINFLAG_B_MANY) ? ", many" : "");
        s += text;
        at += 24;
        for (DWORD t = 0; t < *types && t < 64; ++t)
        {
            // A type record is 16 bytes long and holds its two GUIDs as offsets from the start of
            // the block, so they are looked up there and not relative to at.
            const auto major = dword(at + 8), minor = dword(at + 12);
            if (!major || !minor)
                break;
            s += std::string(indent) + "    type " + guid(*major) + " / " + guid(*minor) + "\n";
            at += 16;
        }
        // Each medium takes one four-byte offset after the type records. They are not shown but
        // have to be stepped over to reach the next pin.
        at += 4 * static_cast<size_t>(*mediums);
    }
    return s;
}

std::string DescribeMediaType(const AM_MEDIA_TYPE& mt)
{
    std::string s = GuidName(mt.majortype) + " / " + GuidName(mt.subtype);
    char text[160] = "";
    // The format type alone does not prove that the block is there or long enough, so pointer and
    // size are checked before the cast. Other formats leave text empty and show just the two
    // names.
    if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX))
    {
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        std::snprintf(text, sizeof text, ", tag %u, %u bits, %u channel(s), %lu Hz", static_cast<unsigned>(w->wFormatTag),
                      static_cast<unsigned>(w->wBitsPerSample), static_cast<unsigned>(w->nChannels),
                      static_cast<unsigned long>(w->nSamplesPerSec));
    }
    return s + text;
}

// Releases everything a media type from an enumerator owns: the format block, the optional
// interface and the structure itself, all from the COM task allocator. pmt is invalid afterwards,
// and a structure on the stack must not be passed.
void FreeMediaType(AM_MEDIA_TYPE* pmt)
{
    CoTaskMemFree(pmt->pbFormat);
    if (pmt->pUnk)
        pmt->pUnk->Release();
    CoTaskMemFree(pmt);
}

// pszWhen completes the sentence for each pin, as in "offers no type while unconnected", so the
// same listing serves both states of the filter.
std::string DescribePins(IBaseFilter* pFilter, const char* pszWhen)
{
    std::string s;
    ComPtr<IEnumPins> spEnum;
    Check(pFilter->EnumPins(&spEnum), "listing the filter's pins");
    ComPtr<IPin> spPin;
    // ReleaseAndGetAddressOf lets go of the previous pin before Next stores the new one; otherwise
    // each round would leak a reference.
    while (spEnum->Next(1, spPin.ReleaseAndGetAddressOf(), nullptr) == S_OK)
    {
        PIN_INFO info{};
        Check(spPin->QueryPinInfo(&info), "reading a pin's name");
        // QueryPinInfo adds a reference to the owning filter. Without this release the filter
        // would never be destroyed.
        if (info.pFilter)
            info.pFilter->Release();
        ComPtr<IEnumMediaTypes> spTypes;
        std::string types;
        // A pin that refuses to enumerate is reported like one that offers no type, and the
        // listing goes on.
        if (SUCCEEDED(spPin->EnumMediaTypes(&spTypes)))
        {
            AM_MEDIA_TYPE* pmt = nullptr;
            while (spTypes->Next(1, &pmt, nullptr) == S_OK)
            {
                types += "      offers " + DescribeMediaType(*pmt) + "\n";
                FreeMediaType(pmt);
            }
        }
        s += "  pin \"" + ToUtf8(info.achName) + "\" (" + (info.dir == PINDIR_INPUT ? "input" : "output") + ")" +
             (types.empty() ? std::string(", offers no type ") + pszWhen + "\n" : std::string(" ") + pszWhen + ":\n" + types);
    }
    return s;
}

// The output's offered types once a 16-bit PCM mono signal is connected to the input.
std::string OfferedForPcm()
{
    ComPtr<IFilterGraph2> spGraph;
    Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spGraph)), "creating a filter graph");
    ComPtr<IBaseFilter> spSourceFilter;
    Check(CoCreateInstance(CLSID_OvxSignalSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spSourceFilter)),
          "creating the signal source");
    ComPtr<IOvxSignalSource> spSource;
    Check(spSourceFilter.As(&spSource), "asking the signal source for IOvxSignalSource");
    const OVX_SIGNAL_FORMAT format{MEDIATYPE_Audio, WAVE_FORMAT_PCM, 2, 1000.0};
    Check(spSource->SetSignalFormat(&format), "setting the source's format");
    const ComPtr<IBaseFilter> spFilter = CreateIntDiffFilter();
    // Both filters have to be in the graph before ConnectDirect will join their pins.
    Check(spGraph->AddFilter(spSourceFilter.Get(), L"Signal Source"), "adding the source");
    Check(spGraph->AddFilter(spFilter.Get(), L"Orvanta Int / Diff"), "adding the filter");
    ComPtr<IEnumPins> spEnum;
    ComPtr<IPin> spOut, spIn;
    Check(spSourceFilter->EnumPins(&spEnum), "listing the source's pins");
    // Takes the first pin of each filter, which relies on the source listing its output first and
    // the filter its input first.
    spEnum->Next(1, &spOut, nullptr);
    spEnum.Reset();
    Check(spFilter->EnumPins(&spEnum), "listing the filter's pins");
    spEnum->Next(1, &spIn, nullptr);
    // No media type is prescribed, so the pins agree on one themselves. ConnectDirect adds no
    // converters, so the filter has to accept the source's format as it is.
    Check(spGraph->ConnectDirect(spOut.Get(), spIn.Get(), nullptr), "connecting a 16-bit PCM signal to the filter");
    return DescribePins(spFilter.Get(), "with a 16-bit PCM mono input at 1000 Hz connected");
}

// A file that cannot be found, such as the "?" RunInfo passes for an unknown module, gives the
// same text as a file without version data.
std::string ModuleVersion(const std::string& modulePath)
{
    const std::wstring path = FromUtf8(modulePath);
    DWORD handle = 0;
    const DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (cb == 0)
        return "no version resource";
    std::vector<BYTE> data(cb);
    VS_FIXEDFILEINFO* pInfo = nullptr;
    UINT len = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, cb, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&pInfo), &len) || !pInfo)
        return "no version resource";
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(pInfo->dwFileVersionMS), LOWORD(pInfo->dwFileVersionMS),
                  HIWORD(pInfo->dwFileVersionLS), LOWORD(pInfo->dwFileVersionLS));
    return text;
}
}

// The spec is built on the first call and lives until the program ends, so callers may keep the
// reference.
const CommandSpec& InfoCommandSpec()
{
    static const CommandSpec spec{"info", "info",
                                  "Shows what a host learns about \"Orvanta Int / Diff\" from the registry and from the\n"
                                  "filter itself: name, class identifier, merit, categories and short name, pins with\n"
                                  "their registered and offered media types, property pages, the persisted-state size,\n"
                                  "and the module's version.",
                                  {},
                                  nullptr};
    return spec;
}

// Gathers the whole report in s and writes it once at the end, so a failure on the way leaves no
// partial report on standard output. The registry part comes first, then what live filters say
// about themselves.
int RunInfo(const CArguments& args)
{
    if (!args.Positional().empty())
        throw CUsageError("info takes no arguments (see: intdiff info --help)");
    std::string s;
    const auto name = RegText(KeyPath(CLSID_OvxIntDiff), nullptr);
    // The class's default value serves as proof of registration. Stopping here gives a clearer
    // message than the failed creation further down would.
    if (!name)
        Fail("reading the registration of Orvanta Int / Diff", REGDB_E_CLASSNOTREG,
             "the class " + GuidText(CLSID_OvxIntDiff) + " is not registered (regsvr32 OvxIntDiff.ax)");
    const std::string module = RegText(KeyPath(CLSID_OvxIntDiff, L"\\InprocServer32"), nullptr).value_or("?");
    s += "name: " + *name + "\n";
    s += "class identifier: " + GuidText(CLSID_OvxIntDiff) + "\n";
    s += "module: " + module + " (threading model " +
         RegText(KeyPath(CLSID_OvxIntDiff, L"\\InprocServer32"), L"ThreadingModel").value_or("?") + ")\n";
    s += "module version: " + ModuleVersion(module) + "\n";
    s += "intdiff version: " + std::string(ToolVersion()) + "\n";

    // The DirectShow category and the family's own.
    struct Category
    {
        const GUID* pCategory;
        std::wstring instance;
    };
    // The two categories name their instance keys differently: the DirectShow one by the class
    // identifier, the family's by the filter's registered name.
    const Category categories[] = {
        {&CLSID_LegacyAmFilterCategory, FromUtf8(GuidText(CLSID_OvxIntDiff))},
        {&CATEGORY_OrvaTransformFilter, FromUtf8(*name)},
    };
    for (const Category& c : categories)
    {
        const std::string categoryName =
            RegText(L"CLSID\\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\\Instance\\" + FromUtf8(GuidText(*c.pCategory)),
                    L"FriendlyName")
                .value_or(IsEqualGUID(*c.pCategory, CLSID_LegacyAmFilterCategory) ? "DirectShow Filters" : "?");
        const std::wstring key = KeyPath(*c.pCategory, L"\\Instance\\") + c.instance;
        s += "category: " + categoryName + " " + GuidText(*c.pCategory) + "\n";
        const auto friendly = RegText(key, L"FriendlyName");
        // Without a friendly name the entry counts as absent, and the loop moves on so that the
        // other category is still reported.
        if (!friendly)
        {
            s += "  not registered in this category\n";
            continue;
        }
        s += "  friendly name: " + *friendly + "\n";
        if (const auto shortName = RegText(key, L"ShortName"))
            s += "  short name: " + *shortName + "\n";
        // Missing filter data is passed over silently, while data that is present but too short
        // shows up as unreadable.
        const std::vector<BYTE> data = RegBinary(key, L"FilterData");
        if (!data.empty())
            s += DescribeFilterData(data, "  ");
    }

    const ComPtr<IBaseFilter> spFilter = CreateIntDiffFilter();
    s += "pins of a new filter:\n" + DescribePins(spFilter.Get(), "while unconnected");
    s += "pins once connected:\n" + OfferedForPcm();

    ComPtr<ISpecifyPropertyPages> spPages;
    // The interface is optional: a filter without it loses this section of the report, whereas a
    // failing GetPages ends the command.
    if (SUCCEEDED(spFilter.As(&spPages)))
    {
        CAUUID pages{};
        Check(spPages->GetPages(&pages), "asking the filter for its property pages");
        s += "property pages: " + std::to_string(pages.cElems) + "\n";
        for (ULONG i = 0; i < pages.cElems; ++i)
            s += "  " + GuidText(pages.pElems[i]) + " " + RegText(KeyPath(pages.pElems[i]), nullptr).value_or("(not registered)") + "\n";
        // The filter allocates the array and leaves it to the caller to free.
        CoTaskMemFree(pages.pElems);
    }
    s += "persisted state: " + std::to_string(FilterStateSize(spFilter.Get())) + " bytes (IPersistStream)\n";
    // This filter was never configured, given a state or connected, so its parameters are the
    // defaults.
    const FilterParameters p = ReadParameters(spFilter.Get());
    char text[160];
    std::snprintf(text, sizeof text, "defaults: order %d, overrange level %g %%, bandwidth / sample frequency %g\n", p.nOrder,
                  p.dOverrangeLevel, p.dRatio);
    s += text;
    std::fwrite(s.data(), 1, s.size(), stdout);
    return 0;
}
}
