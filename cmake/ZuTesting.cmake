include(GoogleTest)

add_custom_target(zu_sanitize_tests)

# Every test carries one label of its kind, so `ctest -L unit` is a quick loop:
#   unit         in-process logic, no server, no other process, no window
#   integration  against local servers, real child processes or the installed programs' files
#   window       Qt Quick windows (offscreen)
#   e2e          the real programs end to end
# Sanitizer builds label their tests sanitize-address or sanitize-thread instead.
set(ZU_TEST_KINDS unit integration window e2e)
function(_zu_test_kind name labels out)
  if(NOT labels)
    message(FATAL_ERROR "${name}: LABELS names the test's kind: ${ZU_TEST_KINDS}")
  endif()
  list(GET labels 0 kind)
  if(NOT kind IN_LIST ZU_TEST_KINDS)
    message(FATAL_ERROR "${name}: LABELS ${kind} is not one of ${ZU_TEST_KINDS}")
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# Test code is compiled without optimisation: it builds faster, and the code under test keeps
# the optimisation of its own libraries.
function(zu_test_code_options target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# Whether a test marked SANITIZE (both sanitizer builds) or SANITIZE_ADDRESS (memory errors
# only: parsers and single-threaded code) belongs in this build tree.
function(_zu_in_this_tree sanitize address_only out)
  if(NOT ZU_SANITIZE OR sanitize OR (address_only AND ZU_SANITIZE STREQUAL "address"))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# zu_add_gtest(<name> SOURCES ... [LIBS ...] LABELS kind [SANITIZE|SANITIZE_ADDRESS]
#              [GAME_PROCESSES] [TIMEOUT s])
# One GoogleTest binary; every test case runs as its own CTest test in its own sandbox
# (tools/testing/sandbox_main.cpp). SANITIZE marks it for the sanitizer builds, where
# only such tests are built and registered.
function(zu_add_gtest name)
  cmake_parse_arguments(T "SANITIZE;SANITIZE_ADDRESS;GAME_PROCESSES" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  _zu_in_this_tree("${T_SANITIZE}" "${T_SANITIZE_ADDRESS}" wanted)
  if(NOT wanted)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Discovered tests take one label: the property list does not survive a nested list.
  _zu_test_kind(${name} "${T_LABELS}" labels)
  if(ZU_SANITIZE)
    set(labels sanitize-${ZU_SANITIZE})
    add_dependencies(zu_sanitize_tests ${name})
  endif()
  # GAME_PROCESSES: the test looks for running game or launcher processes machine-wide, so it
  # never runs beside a test that starts them.
  set(lock "")
  if(T_GAME_PROCESSES)
    set(lock RESOURCE_LOCK game_processes)
  endif()
  add_executable(${name} ${T_SOURCES})
  zu_test_code_options(${name})
  target_link_libraries(${name} PRIVATE zu_test_main ${T_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZU_TEST_PROGRAMS ${name})
  if(TARGET zu_test_pch_host)
    # Qt's targets ask for -fPIC; every test program takes it, so one header fits them all.
    target_compile_options(${name} PRIVATE -fPIC)
    target_precompile_headers(${name} REUSE_FROM zu_test_pch_host)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ${lock})
endfunction()

# zu_add_sandboxed_test(<name> COMMAND ... LABELS kind): a non-GoogleTest test (script,
# Qt Quick Test, end-to-end run) inside a fresh sandbox folder.
function(zu_add_sandboxed_test name)
  cmake_parse_arguments(T "SANITIZE;SANITIZE_ADDRESS" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  _zu_in_this_tree("${T_SANITIZE}" "${T_SANITIZE_ADDRESS}" wanted)
  if(NOT wanted)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  _zu_test_kind(${name} "${T_LABELS}" labels)
  if(ZU_SANITIZE)
    set(labels sanitize-${ZU_SANITIZE})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/testing/sandbox-run.sh ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
  if(labels STREQUAL "e2e")
    # End-to-end runs start the real game and launcher, and check for them machine-wide.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK game_processes)
  endif()
endfunction()

# zu_add_e2e_script(<name> SCRIPT file [CLIENT] [TIMEOUT s]): an end-to-end Python script of
# this folder, labelled e2e, run by Debian's interpreter (where the setup script installs the
# imaging module for the pictures) with --source, --bin and --shots build/e2e-screenshots; with
# CLIENT also --client, the demo game's client program.
function(zu_add_e2e_script name)
  cmake_parse_arguments(T "CLIENT" "SCRIPT;TIMEOUT" "" ${ARGN})
  set(client "")
  if(T_CLIENT)
    set(client --client $<TARGET_FILE:demo_game_client>)
  endif()
  zu_add_sandboxed_test(${name}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/${T_SCRIPT}
            --source ${CMAKE_SOURCE_DIR} --bin ${CMAKE_BINARY_DIR}/bin ${client}
            --shots ${CMAKE_BINARY_DIR}/e2e-screenshots
    LABELS e2e
    TIMEOUT ${T_TIMEOUT})
endfunction()

# zu_add_fuzz_target(<name> SOURCES ... [LIBS ...] [INSTRUMENT lib ...] [ROUNDS n] [ENV var=value ...])
# A fuzz target defines LLVMFuzzerTestOneInput and zuFuzzCorpus() (zu/testing/fuzz_replay.h).
# With -DZU_LIBFUZZER=ON (clang) it is a libFuzzer binary, and the INSTRUMENT libraries, where
# the parser lives, get coverage too, or the fuzzer mutates blind. Otherwise it is linked with
# the replay driver, which every tree (the address-sanitizer one too) runs as a test: the seeds,
# then ROUNDS seeded mutations built from the target's tokens.
option(ZU_LIBFUZZER "Build the fuzz targets for libFuzzer (clang)" OFF)
function(zu_add_fuzz_target name)
  cmake_parse_arguments(F "" "ROUNDS" "SOURCES;LIBS;INSTRUMENT;ENV" ${ARGN})
  if(NOT F_ROUNDS)
    set(F_ROUNDS 3000)
  endif()
  add_executable(${name} ${F_SOURCES})
  set_property(GLOBAL APPEND PROPERTY ZU_TEST_PROGRAMS ${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/testing/include)
  if(ZU_LIBFUZZER)
    foreach(lib IN LISTS F_INSTRUMENT)
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
      target_link_options(${lib} INTERFACE -fsanitize=fuzzer-no-link)
    endforeach()
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE zu_fuzz_replay)
    if(ZU_SANITIZE STREQUAL "address")
      add_dependencies(zu_sanitize_tests ${name})
    endif()
    zu_add_sandboxed_test(${name}
      COMMAND env ${F_ENV} $<TARGET_FILE:${name}> ${F_ROUNDS}
      LABELS unit SANITIZE_ADDRESS TIMEOUT 300)
  endif()
endfunction()

# zu_check_product_links(): fails the configuration when a product target links a test-only
# library. Test-only code is what lives in tools/, bench/ or a testing/ or tests/ folder, plus
# the test programs zu_add_gtest and zu_add_fuzz_target make; everything else ships and may not depend on it.
function(_zu_is_test_dir dir out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  if(rel MATCHES "^(tools|bench)(/|$)" OR rel MATCHES "(^|/)(testing|tests)(/|$)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_zu_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _zu_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_zu_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${current} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(link IN LISTS links)
      if(TARGET ${link} AND NOT link IN_LIST seen)
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          set(link ${aliased})
        endif()
        list(APPEND seen ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(zu_check_product_links)
  _zu_collect_targets(${CMAKE_SOURCE_DIR} targets)
  get_property(test_programs GLOBAL PROPERTY ZU_TEST_PROGRAMS)
  foreach(target IN LISTS targets)
    get_target_property(dir ${target} SOURCE_DIR)
    _zu_is_test_dir(${dir} test_dir)
    get_target_property(type ${target} TYPE)
    if(test_dir OR target IN_LIST test_programs OR type STREQUAL "UTILITY")
      continue()
    endif()
    _zu_link_closure(${target} closure)
    foreach(link IN LISTS closure)
      get_target_property(imported ${link} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(link_dir ${link} SOURCE_DIR)
      _zu_is_test_dir(${link_dir} test_only)
      if(test_only)
        message(FATAL_ERROR "${target} ships but links the test-only ${link}")
      endif()
    endforeach()
  endforeach()
endfunction()
