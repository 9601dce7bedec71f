# Whether an address names this machine (Qt-free), read with libcurl's own URL parser.
target_sources(zu_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/loopback_posix.cpp)
target_link_libraries(zu_platform PRIVATE CURL::libcurl)
if(TARGET platform_test)
  target_sources(platform_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/loopback_test.cpp)
endif()
