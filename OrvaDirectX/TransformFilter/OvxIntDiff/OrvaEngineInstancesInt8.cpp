// Element classes for input type int8.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEngineInstances.h"

ORVA_FOR_EACH_SAMPLE_TYPE_OUT(ORVA_ENGINE_INSTANTIATE_PAIR, int8)
ORVA_ENGINE_INSTANTIATE_SUM_STAGES(int8, int16, int32, int64, float32, float64)
