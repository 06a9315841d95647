# The filter (a static library, so that tests can drive the object directly) and the COM module
# OvxIntDiff.ax that serves it together with its property page.
add_library(orva_intdiff_filter STATIC
  ${CMAKE_SOURCE_DIR}/OrvaDirectX/Include/OrvaPrerollFilter.h
  OvxIntDiff.h
  OvxIntDiff.cpp)
target_link_libraries(orva_intdiff_filter PUBLIC orva_project orva_framework orva_mediatype orva_engine
  orva_common orva_interfaces)

add_library(OvxIntDiff SHARED OvxIntDiffModule.cpp OvxIntDiff.def)
set_target_properties(OvxIntDiff PROPERTIES PREFIX "" OUTPUT_NAME OvxIntDiff SUFFIX ".ax")
target_link_libraries(OvxIntDiff PRIVATE orva_intdiff_filter)
# The page is optional: without its library the module serves the filter alone.
if(TARGET orva_intdiff_proppage)
  target_link_libraries(OvxIntDiff PRIVATE orva_intdiff_proppage)
  target_compile_definitions(OvxIntDiff PRIVATE ORVA_HAVE_INTDIFF_PROPPAGE=1)
endif()
target_link_options(OvxIntDiff PRIVATE -shared -static)
orva_register_com_module(OvxIntDiff)
