# In-process tests of the Windows window (tests/unit_msw.cpp), cross-built
# beside the 64-bit twin and run under Wine by the two-monitor cases. The
# test framework is compiled from Debian's GoogleTest sources, as there is
# no Windows build of it to link.
find_path(GTEST_SOURCE_DIR src/gtest-all.cc PATHS /usr/src/googletest/googletest
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT GTEST_SOURCE_DIR)
  message(STATUS "No GoogleTest sources (Debian package googletest): no unit_msw.exe")
  return()
endif()
add_library(gtest_msw STATIC ${GTEST_SOURCE_DIR}/src/gtest-all.cc)
target_include_directories(gtest_msw PUBLIC ${GTEST_SOURCE_DIR}/include PRIVATE ${GTEST_SOURCE_DIR})

# A console program with the program's manifest: aware of each monitor's
# scale, as the program is.
add_executable(unit_msw tests/unit_msw.cpp src/vavavozeraro.cpp tests/unit_msw.rc)
target_compile_definitions(unit_msw PRIVATE STILLO_NO_MAIN)
target_include_directories(unit_msw PRIVATE ${CMAKE_BINARY_DIR})
set_source_files_properties(tests/unit_msw.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/stillo.manifest)
target_link_libraries(unit_msw PRIVATE prank gtest_msw)
target_link_options(unit_msw PRIVATE -static -static-libgcc -static-libstdc++)
