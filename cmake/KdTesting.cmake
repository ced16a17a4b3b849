# kd_add_qtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# One Qt Test executable registered with CTest, run on the offscreen platform.
function(kd_add_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(WIN32)
    # Under Wine the program's standard output is lost in a pipe: the log
    # goes to a file too.
    add_test(NAME ${name} COMMAND ${name} -o ${name}.log,txt -o -,txt)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KD_BIN_DIR=${PROJECT_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# kd_run_in_both_locales(<test>): the window speaks the locale's language, and
# Chinese under both a Chinese and the C locale; the test runs under each.
function(kd_run_in_both_locales name)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "LC_ALL=C;LANG=C")
  add_test(NAME ${name}_zh_CN COMMAND ${name})
  get_test_property(${name} TIMEOUT timeout)
  get_test_property(${name} LABELS labels)
  set_tests_properties(${name}_zh_CN PROPERTIES
    TIMEOUT ${timeout}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KD_BIN_DIR=${PROJECT_BINARY_DIR};LC_ALL=zh_CN.UTF-8;LANG=zh_CN.UTF-8")
  if(labels)
    set_tests_properties(${name}_zh_CN PROPERTIES LABELS "${labels}")
  endif()
endfunction()
