# Registry store, special folders, shortcuts and access grants (Qt-free), and the registry-backed
# QSettings format (zu_platform_qt, for the Qt programs only).
target_sources(zu_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/access_posix.cpp)
target_link_libraries(zu_platform PUBLIC nlohmann_json::nlohmann_json)

zu_add_gtest(platform_registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
  LIBS zu_platform LABELS integration SANITIZE)
if(TARGET platform_test)
  target_sources(platform_test PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp ${CMAKE_CURRENT_LIST_DIR}/access_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_number_test.cpp)
endif()
# The hive reader's fuzz target (zu_add_fuzz_target): the reader lives in zu_platform. Every
# input is a store on disk, so the replay takes fewer rounds than an in-memory parser would.
zu_add_fuzz_target(platform_registry_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_store_fuzz.cpp
  LIBS zu_platform INSTRUMENT zu_platform ROUNDS 1000)

add_library(zu_platform_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/qt/registry_settings.cpp)
target_link_libraries(zu_platform_qt PUBLIC zu_platform Qt5::Core)

if(NOT ZU_SANITIZE)
  add_executable(registry_settings_probe ${CMAKE_CURRENT_LIST_DIR}/qt/registry_settings_probe.cpp)
  target_link_libraries(registry_settings_probe PRIVATE zu_platform_qt)
endif()
zu_add_gtest(platform_registry_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt/registry_settings_test.cpp
  LIBS zu_platform_qt Qt5::Qml LABELS integration)
if(TARGET platform_registry_settings_test)
  add_dependencies(platform_registry_settings_test registry_settings_probe)
endif()
