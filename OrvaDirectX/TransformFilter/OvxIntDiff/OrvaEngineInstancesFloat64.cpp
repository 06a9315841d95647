// Element classes for input type float64.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEngineInstances.h"

ORVA_FOR_EACH_SAMPLE_TYPE_OUT(ORVA_ENGINE_INSTANTIATE_PAIR, float64)
ORVA_ENGINE_INSTANTIATE_SUM_STAGES(float64, int8, int16, int32, int64, float32)
