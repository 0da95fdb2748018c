# zv_library(NAME name SOURCES ... DEPS ...)
#   One static library per folder, include root at the repository top so headers read
#   as "engine/core/object.h".
function(zv_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_definitions(${A_NAME} PUBLIC
    ZV_SOURCE_DATA_DIR="${ZV_SOURCE_DATA_DIR}"
    ZV_BUILD_DATA_DIR="${ZV_BUILD_DATA_DIR}")
endfunction()

# zv_test(NAME name SOURCES ... DEPS ...)
#   A GoogleTest binary registered with CTest; tests run with the repository's data folder.
function(zv_test)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${A_NAME} PRIVATE
    ZV_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata"
    ZV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZV_DATA_DIR=${ZV_SOURCE_DATA_DIR}")
endfunction()
