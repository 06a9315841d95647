// Resource identifiers of OvxFamily.dll: the common filter property page "Signal".
#pragma once

#define IDD_PROPPAGE_SIGNAL 201
#define IDC_SIGNAL_TABLE 2001
#define IDS_PROPPAGE_SIGNAL_TITLE 2000
