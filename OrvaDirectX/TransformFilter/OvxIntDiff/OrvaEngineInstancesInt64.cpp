// Element classes for input type int64.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEngineInstances.h"

ORVA_FOR_EACH_SAMPLE_TYPE_OUT(ORVA_ENGINE_INSTANTIATE_PAIR, int64)
ORVA_ENGINE_INSTANTIATE_SUM_STAGES(int64, int8, int16, int32, float32, float64)
