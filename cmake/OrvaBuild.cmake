# Compiler settings shared by every target of the project.

add_compile_definitions(UNICODE _UNICODE STRSAFE_NO_DEPRECATE WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=0x0601 WINVER=0x0601)
# The engine's sums are rounded step by step; a fused multiply-add would change results.
add_compile_options(-ffp-contract=off -Wall -Wextra -Wno-unknown-pragmas
                    "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
# No mingw runtime DLL has to be found at run time.
add_link_options(-static -static-libgcc -static-libstdc++)

# Boost and GSL are header-only here. Only their folders are exposed to the cross compiler; the
# whole system include folder would bring the host's C library headers with it.
set(ORVA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ORVA_HOST_HEADERS})
# A missing package is a configure error (scripts/install-deps.sh installs both).
find_path(ORVA_BOOST_INCLUDE boost/numeric/conversion/cast.hpp PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(ORVA_GSL_INCLUDE gsl/narrow PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(CREATE_LINK ${ORVA_BOOST_INCLUDE}/boost ${ORVA_HOST_HEADERS}/boost SYMBOLIC)
file(CREATE_LINK ${ORVA_GSL_INCLUDE}/gsl ${ORVA_HOST_HEADERS}/gsl SYMBOLIC)
add_library(orva_host_headers INTERFACE)
target_include_directories(orva_host_headers SYSTEM INTERFACE ${ORVA_HOST_HEADERS})
target_compile_definitions(orva_host_headers INTERFACE BOOST_ALL_NO_LIB BOOST_SYSTEM_NO_LIB)

# The folder root is the include root: #include "Shared/Common/Diagnostics/OrvaException.h".
add_library(orva_project INTERFACE)
target_include_directories(orva_project INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(orva_project INTERFACE orva_host_headers)
