# Fails when a co_await expression holds a lambda: GCC 12 destroys that temporary twice, which
# corrupts whatever the lambda captured. Run as: cmake -DROOT=<source dir> -P check_co_await.cmake
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/engine/*.cpp ${ROOT}/engine/*.h ${ROOT}/runtime/*.cpp
     ${ROOT}/runtime/*.h ${ROOT}/services/*.cpp ${ROOT}/services/*.h ${ROOT}/activities/*.cpp
     ${ROOT}/activities/*.h ${ROOT}/host/*.cpp ${ROOT}/host/*.h ${ROOT}/tools/*.cpp ${ROOT}/capture/*.cpp
     ${ROOT}/story/*.cpp ${ROOT}/avatar/*.cpp)
set(bad "")
foreach(f IN LISTS sources)
  file(READ ${ROOT}/${f} text)
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  # Each co_await up to the end of its statement.
  string(REGEX MATCHALL "co_await[^;]*;" hits "${text}")
  foreach(h IN LISTS hits)
    if(h MATCHES "\\[" AND NOT h MATCHES "^co_await\\(\\)")
      string(SUBSTRING "${h}" 0 80 shown)
      string(REPLACE "\n" " " shown "${shown}")
      list(APPEND bad "${f}: ${shown}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " msg)
  message(FATAL_ERROR "lambda inside a co_await expression (name the awaitable first):\n  ${msg}")
endif()
message(STATUS "no lambda inside a co_await expression")
