# zel_add_layer_check(<test name> TARGETS <targets...>)
# A CTest test that fails when Qt Widgets reaches one of the targets: through
# its link libraries, a source under a widgets/ folder, or an include (followed
# through the project's own headers) of a Qt Widgets header or of a header
# under a widgets/ folder. The targets' real source lists, include paths and
# definitions are written at generate time, so a source added anywhere with
# target_sources is checked without further edits.
function(zel_add_layer_check name)
  cmake_parse_arguments(ARG "" "" "TARGETS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(GENERATE OUTPUT ${dir}/widgets_include_dirs.txt
       CONTENT "$<JOIN:$<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>,\n>\n")
  set(files)
  foreach(target ${ARG_TARGETS})
    set(p "$<TARGET_PROPERTY:${target},")
    file(GENERATE OUTPUT ${dir}/${target}.txt CONTENT
"name ${target}
dir ${p}SOURCE_DIR>
def $<JOIN:${p}COMPILE_DEFINITIONS>,\ndef >
inc $<JOIN:${p}INCLUDE_DIRECTORIES>,\ninc >
src $<JOIN:${p}SOURCES>,\nsrc >
")
    list(APPEND files ${dir}/${target}.txt)
  endforeach()
  add_test(NAME ${name}
           COMMAND ${TELLMORA_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.py
                   ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${dir}/widgets_include_dirs.txt ${files})
  # The check's own cases, on a made-up tree: it must not pass by missing things.
  add_test(NAME ${name}_cases
           COMMAND ${TELLMORA_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes_test.py)
endfunction()
