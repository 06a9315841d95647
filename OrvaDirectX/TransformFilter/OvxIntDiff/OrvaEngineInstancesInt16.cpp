// Element classes for input type int16.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEngineInstances.h"

ORVA_FOR_EACH_SAMPLE_TYPE_OUT(ORVA_ENGINE_INSTANTIATE_PAIR, int16)
ORVA_ENGINE_INSTANTIATE_SUM_STAGES(int16, int8, int32, int64, float32, float64)
