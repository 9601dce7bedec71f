# Opening files in folders other accounts may write: no link followed, no FIFO waited on.
target_sources(zu_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/regular_file_posix.cpp)
if(TARGET platform_test)
  target_sources(platform_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/regular_file_test.cpp)
endif()
