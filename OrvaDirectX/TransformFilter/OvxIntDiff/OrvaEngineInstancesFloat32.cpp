// Element classes for input type float32.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEngineInstances.h"

ORVA_FOR_EACH_SAMPLE_TYPE_OUT(ORVA_ENGINE_INSTANTIATE_PAIR, float32)
ORVA_ENGINE_INSTANTIATE_SUM_STAGES(float32, int8, int16, int32, int64, float64)
