# zel_add_screenshot_test(NAME <name> COMMAND <target-or-program> [args...] [ENV <VAR=value...>])
# The one way every screenshot test runs: under a virtual X server of
# 1920 x 1080 at 24 bits with Qt's xcb platform, writing its PNGs into
# <build dir of the caller>/screenshots (ZEL_SCREENSHOT_DIR). Screenshot
# tests take turns: several virtual servers starting at once can pick the
# same display number.
function(zel_add_screenshot_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND;ENV" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_COMMAND)
    message(FATAL_ERROR "zel_add_screenshot_test needs NAME and COMMAND")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
  file(MAKE_DIRECTORY ${dir})
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${ARG_NAME}
           COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" ${program} ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;ZEL_SCREENSHOT_DIR=${dir};${ARG_ENV}"
    RESOURCE_LOCK zel_xvfb
    TIMEOUT 120
    LABELS screenshot)
endfunction()

# zel_add_screenshot_gtest(<target> SOURCES <files...> [LIBS <targets...>] [NAME <test name>] [ENV <VAR=value...>])
# A GoogleTest program of screenshot tests: linked with LIBS, Qt Test and
# gtest_main, built with the strict warnings, and run as one screenshot test
# named NAME (the target's name when none is given).
function(zel_add_screenshot_gtest target)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Test GTest::gtest_main)
  zel_strict_warnings(${target})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  zel_add_screenshot_test(NAME ${ARG_NAME} COMMAND ${target} ENV ${ARG_ENV})
endfunction()
