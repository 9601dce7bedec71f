include(GoogleTest)

add_custom_target(zu_sanitize_tests)

# zu_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [SANITIZE] [TIMEOUT s])
# One GoogleTest binary; every test case runs as its own CTest test in its own sandbox
# (tools/testing/sandbox_main.cpp). SANITIZE marks it for the sanitizer builds, where
# only such tests are built and registered.
function(zu_add_gtest name)
  cmake_parse_arguments(T "SANITIZE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ZU_SANITIZE AND NOT T_SANITIZE)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Discovered tests take one label: the property list does not survive a nested list.
  set(labels unit)
  if(T_LABELS)
    list(GET T_LABELS 0 labels)
  endif()
  if(ZU_SANITIZE)
    set(labels sanitize-${ZU_SANITIZE})
    add_dependencies(zu_sanitize_tests ${name})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zu_test_main ${T_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
endfunction()

# zu_add_sandboxed_test(<name> COMMAND ... [LABELS ...]): a non-GoogleTest test (script,
# Qt Quick Test, end-to-end run) inside a fresh sandbox folder.
function(zu_add_sandboxed_test name)
  cmake_parse_arguments(T "SANITIZE" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(ZU_SANITIZE AND NOT T_SANITIZE)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/testing/sandbox-run.sh ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
