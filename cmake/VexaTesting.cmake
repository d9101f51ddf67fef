include(GoogleTest)

# vexa_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [SERIAL])
# Builds a GoogleTest program into build/tests and registers its cases with
# CTest; SERIAL cases never run at the same time as another case.
function(vexa_add_gtest name)
    cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "VEXA_BUILD_DIR=${CMAKE_BINARY_DIR}" RUN_SERIAL ${ARG_SERIAL})
endfunction()
