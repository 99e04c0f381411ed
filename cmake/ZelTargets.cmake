# Helpers shared by every target of the tree.

# Strict warnings per target; -Werror when ZEL_WERROR is on (CI).
function(zel_strict_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wsuggest-override -Wformat=2 -Wnon-virtual-dtor
    -Wcast-qual -Wpointer-arith -Wimplicit-fallthrough)
  if(ZEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zel_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>])
# One GoogleTest executable; every test case becomes a CTest test.
# Every test runs with the offscreen Qt platform so no test needs a display.
function(zel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  zel_strict_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
endfunction()

# zel_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>])
# libFuzzer target, built only with -DZEL_FUZZ=ON and clang.
function(zel_add_fuzzer name)
  if(NOT ZEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(sanitizers fuzzer)
  if(ZEL_FUZZ_SANITIZERS)
    string(APPEND sanitizers ",${ZEL_FUZZ_SANITIZERS}")
  endif()
  target_compile_options(${name} PRIVATE -fsanitize=${sanitizers})
  target_link_options(${name} PRIVATE -fsanitize=${sanitizers})
endfunction()

# zel_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
# Google Benchmark executable under bench/; never part of CTest.
function(zel_add_benchmark name)
  if(NOT ZEL_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  zel_strict_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY ZEL_BENCHMARKS ${name})
endfunction()
