# Media type accessors (static library orva_mediatype). Kept in its own file so that the
# framework's targets in this folder stay separate from it.
add_library(orva_mediatype STATIC ${CMAKE_CURRENT_LIST_DIR}/OrvaMediaType.cpp)
target_link_libraries(orva_mediatype PUBLIC orva_project orva_interfaces orva_common strmiids)
