// Everything of our DirectShow base classes in one include.
#pragma once

#include "Platform/DirectShowBase/DsAllocator.h"
#include "Platform/DirectShowBase/DsClassFactory.h"
#include "Platform/DirectShowBase/DsCommon.h"
#include "Platform/DirectShowBase/DsFilter.h"
#include "Platform/DirectShowBase/DsMediaType.h"
#include "Platform/DirectShowBase/DsOutputQueue.h"
#include "Platform/DirectShowBase/DsPersistStream.h"
#include "Platform/DirectShowBase/DsPin.h"
#include "Platform/DirectShowBase/DsPosPassThru.h"
#include "Platform/DirectShowBase/DsPropertyPage.h"
#include "Platform/DirectShowBase/DsRegister.h"
#include "Platform/DirectShowBase/DsSetup.h"
#include "Platform/DirectShowBase/DsUnknown.h"
