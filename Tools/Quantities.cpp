/*
 * Looks up physical quantities by name, symbol or number through a COM component, created afresh
 * where a lookup needs it, and returns the texts as UTF-8. Number 0 stands for no quantity
 * throughout. COM must be initialised on the calling thread.
 */
#include "Tools/Quantities.h"

#include "Contracts/OvxInterfaces.h"
#include "Tools/ToolFailure.h"

#include <wrl/client.h>

namespace IntDiffTool
{
namespace
{
using Microsoft::WRL::ComPtr;

ComPtr<IPhysQuantities2> Component()
{
    ComPtr<IPhysQuantities2> sp;
    Check(CoCreateInstance(CLSID_PhysicalQuantities, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sp)),
          "creating the PhysicalQuantities component (is OvxFamily.dll registered?)");
    return sp;
}

// Takes ownership of the BSTR and frees it; null gives an empty string.
std::string Take(BSTR b)
{
    std::string s = b ? ToUtf8(std::wstring(b, SysStringLen(b))) : std::string();
    SysFreeString(b);
    return s;
}
}

std::string QuantityName::Label() const
{
    return unit.empty() ? name : name + " [" + unit + "]";
}

UINT FindQuantity(const std::string& name)
{
    const ComPtr<IPhysQuantities2> sp = Component();
    const std::wstring wide = FromUtf8(name);
    UINT n = 0;
    // A name wins over a symbol, and "none" is tried only after both. A match with number 0 counts
    // as not found.
    if (sp->FindByName(wide.c_str(), &n) == S_OK && n)
        return n;
    if (sp->FindBySymbol(wide.c_str(), &n) == S_OK && n)
        return n;
    if (name == "none")
        return 0;
    std::string known;
    UINT count = 0;
    sp->GetQuantityCount(&count);
    for (UINT i = 0; i < count; ++i)
    {
        UINT q = 0;
        BSTR b = nullptr;
        if (SUCCEEDED(sp->GetQuantityAt(i, &q)) && q && SUCCEEDED(sp->GetName(q, &b)))
            known += (known.empty() ? "" : ", ") + Take(b);
    }
    throw CUsageError("unknown quantity \"" + name + "\"; known quantities: " + known);
}

QuantityName DescribeQuantity(UINT nQuantity)
{
    if (nQuantity == 0)
        return {"none", ""};
    const ComPtr<IPhysQuantities2> sp = Component();
    // Stays in place if the component knows no name: 7 becomes "quantity 7".
    QuantityName q{"quantity " + std::to_string(nQuantity), ""};
    BSTR b = nullptr;
    if (SUCCEEDED(sp->GetName(nQuantity, &b)) && b)
        q.name = Take(b);
    b = nullptr;
    if (SUCCEEDED(sp->GetUnit(nQuantity, &b)) && b)
        q.unit = Take(b);
    return q;
}

UINT IntegratedQuantity(UINT nQuantity, int nOrder)
{
    const ComPtr<IPhysQuantities2> sp = Component();
    UINT n = 0;
    // A failed call gives 0, which DescribeQuantity shows as "none".
    if (FAILED(sp->GetIntegratedQuantity(nQuantity, nOrder, &n, nullptr)))
        return 0;
    return n;
}
}
