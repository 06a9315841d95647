// Physical quantities by name and unit, from the family's PhysicalQuantities component: the
// input's meaning given on the command line, the output's as the filter reports it.
#pragma once

#include <windows.h>

#include <string>

namespace IntDiffTool
{
struct QuantityName
{
    std::string name;   // "velocity"; "none" for quantity 0
    std::string unit;   // "m/s"; empty when unknown
    std::string Label() const;  // "velocity [m/s]"
};

// The identifier of a quantity named by name or symbol; a usage error listing the known names
// when there is none.
UINT FindQuantity(const std::string& name);
QuantityName DescribeQuantity(UINT nQuantity);
// The quantity nOrder steps away (1 integrates); 0 when the table has none.
UINT IntegratedQuantity(UINT nQuantity, int nOrder);
}
