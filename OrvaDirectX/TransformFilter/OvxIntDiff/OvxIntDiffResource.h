// Resource identifiers of the filter module: the property page's dialog, its fields and its
// title. Included by the resource script and by the page.
#pragma once

#define IDD_PROPPAGE_INTDIFF 101
#define IDC_ORDER_OF_INTEGRATION 1001
#define IDC_BW_TO_SAMPLE_FREQ 1002
#define IDC_OVERRANGE_LEVEL 1003
#define IDS_PROPPAGE_TITLE 1000
