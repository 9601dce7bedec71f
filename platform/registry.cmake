# Registry store, special folders, shortcuts and access grants (Qt-free), and the registry-backed
# QSettings format (zu_platform_qt, for the Qt programs only).
target_sources(zu_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry_posix.cpp)
target_link_libraries(zu_platform PUBLIC nlohmann_json::nlohmann_json)

zu_add_gtest(platform_registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
  LIBS zu_platform LABELS unit SANITIZE)
