# Processes, named system objects, machine information and network adapters.
target_sources(zu_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/system_roots_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/named_objects_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_posix.cpp)

zu_add_gtest(platform_process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS zu_platform LABELS integration SANITIZE)
zu_add_gtest(platform_named_objects_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/named_objects_test.cpp
  LIBS zu_platform LABELS integration SANITIZE)
if(TARGET platform_test)
  target_sources(platform_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/machine_test.cpp)
endif()

# The tests drive real child processes built from tools/test_child.
foreach(test platform_process_test platform_named_objects_test)
  if(TARGET ${test})
    add_dependencies(${test} zu_test_child)
  endif()
endforeach()
