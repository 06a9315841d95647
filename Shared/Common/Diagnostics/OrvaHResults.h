// Codes of the system's own facility.
#pragma once

#include <winerror.h>

#define FACILITY_ORVANTA 67
// Every assertion failure (facility 67, code 17219).
#define E_ORVA_ASSERTION ((HRESULT)0x80434343L)
// Failures described by a text only, converted foreign exceptions, and Throw of a success code.
#define E_ORVA_GENERAL ((HRESULT)0x80430000L)
