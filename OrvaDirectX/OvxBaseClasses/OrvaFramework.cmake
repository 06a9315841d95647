# The filter framework (static library orva_framework): the base filter with its pin
# collections and graph walk, the pins with IOvxPin, the transform filter, and the
# registration in the family's filter categories.
add_library(orva_framework STATIC
  ${CMAKE_CURRENT_LIST_DIR}/OrvaBaseFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OrvaPin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OrvaTransformFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OvxRegister.cpp
)
target_link_libraries(orva_framework PUBLIC orva_project orva_dshow_base orva_interfaces orva_common
  strmiids ole32 oleaut32 uuid user32)
