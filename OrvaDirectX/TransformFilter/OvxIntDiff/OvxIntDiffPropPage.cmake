# The filter's property page. An OBJECT library, so that the object of its resource script
# (dialog 101, title string 1000) goes into whatever module links it: OvxIntDiff.ax, or a test
# program that hosts the page.
add_library(orva_intdiff_proppage OBJECT
  OvxIntDiffResource.h
  OvxIntDiffPropPage.h
  OvxIntDiffPropPage.cpp
  OvxIntDiffPropPage.rc)
target_link_libraries(orva_intdiff_proppage PUBLIC orva_project orva_dshow_base orva_interfaces orva_common)
# The resource script is UTF-8.
set_source_files_properties(OvxIntDiffPropPage.rc PROPERTIES COMPILE_FLAGS "-c 65001")
