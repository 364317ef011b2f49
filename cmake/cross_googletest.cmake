# A cross build finds no GoogleTest package for its target, so it builds one
# from the sources that Debian's googletest package installs.
set(TORVEX_GOOGLETEST_SOURCE /usr/src/googletest/googletest CACHE PATH
    "GoogleTest sources, built with the cross compiler")
if(NOT EXISTS ${TORVEX_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TORVEX_GOOGLETEST_SOURCE} (Debian: apt-get install googletest)")
endif()
add_subdirectory(${TORVEX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its sources are not held to our warning options.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "")
# Its own CMake list names them GTest::gtest and GTest::gtest_main, as the package does.
