# File version information of executables (PE resources, and the ELF section our own build
# embeds). Qt-free: the installer plug-in links it.
target_sources(zu_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/image_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elf_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_resource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_resource_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_version_posix.cpp)

# The build-time generator behind zu_embed_version_resource; a build tool, not a shipped program.
add_executable(zu_version_resource_gen ${CMAKE_CURRENT_LIST_DIR}/version_resource_gen.cpp)
target_link_libraries(zu_version_resource_gen PRIVATE zu_platform)
set_target_properties(zu_version_resource_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# zu_embed_version_resource(<target>
#   [PRODUCT_NAME text] [FILE_VERSION 1.2.3.4] [PRODUCT_VERSION 1.2.3.4] [COMPANY_NAME text]
#   [LEGAL_COPYRIGHT text] [FILE_DESCRIPTION text] [INTERNAL_NAME text]
#   [ORIGINAL_FILENAME name]   (default: the target's file name)
#   [LANGUAGE 0x0804] [CODEPAGE 1200] [STRINGS key value ...])
# Gives an executable or shared library the version resource a PE file would carry, in its
# ELF section ".rsrc_version", readable with zu::platform::readFileVersion.
function(zu_embed_version_resource target)
  set(fields PRODUCT_NAME FILE_VERSION PRODUCT_VERSION COMPANY_NAME LEGAL_COPYRIGHT
             FILE_DESCRIPTION INTERNAL_NAME ORIGINAL_FILENAME)
  cmake_parse_arguments(V "" "${fields};LANGUAGE;CODEPAGE" "STRINGS" ${ARGN})
  if(V_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zu_embed_version_resource(${target}): unknown arguments ${V_UNPARSED_ARGUMENTS}")
  endif()
  list(LENGTH V_STRINGS string_count)
  math(EXPR odd "${string_count} % 2")
  if(odd)
    message(FATAL_ERROR "zu_embed_version_resource(${target}): STRINGS takes key value pairs")
  endif()

  get_target_property(type ${target} TYPE)
  set(file_type app)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(file_type dll)
  endif()
  if(NOT DEFINED V_ORIGINAL_FILENAME)
    set(V_ORIGINAL_FILENAME "$<TARGET_FILE_NAME:${target}>")
  endif()

  set(args --file-type ${file_type})
  if(DEFINED V_LANGUAGE)
    list(APPEND args --language ${V_LANGUAGE})
  endif()
  if(DEFINED V_CODEPAGE)
    list(APPEND args --codepage ${V_CODEPAGE})
  endif()
  if(DEFINED V_FILE_VERSION)
    list(APPEND args --file-version ${V_FILE_VERSION})
  endif()
  if(DEFINED V_PRODUCT_VERSION)
    list(APPEND args --product-version ${V_PRODUCT_VERSION})
  endif()
  # The string table in the order resource scripts usually list it.
  set(keys CompanyName FileDescription FileVersion InternalName LegalCopyright OriginalFilename ProductName ProductVersion)
  set(vars COMPANY_NAME FILE_DESCRIPTION FILE_VERSION INTERNAL_NAME LEGAL_COPYRIGHT ORIGINAL_FILENAME PRODUCT_NAME PRODUCT_VERSION)
  foreach(key var IN ZIP_LISTS keys vars)
    if(DEFINED V_${var})
      list(APPEND args --string ${key} "${V_${var}}")
    endif()
  endforeach()
  while(V_STRINGS)
    list(POP_FRONT V_STRINGS key value)
    list(APPEND args --string ${key} "${value}")
  endwhile()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_resource.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND zu_version_resource_gen --output ${out} ${args}
    DEPENDS zu_version_resource_gen
    COMMENT "Version resource of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Test fixtures: PE programs built by the committed script, ELF programs built by us.
set(ZU_PE_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/testdata/pe)
set(ZU_PE_FIXTURES_MISSING "")
foreach(tool i686-w64-mingw32-windres i686-w64-mingw32-as i686-w64-mingw32-ld i686-w64-mingw32-objdump
             x86_64-w64-mingw32-windres x86_64-w64-mingw32-as x86_64-w64-mingw32-ld x86_64-w64-mingw32-objdump
             cpp openssl osslsigncode)
  find_program(ZU_TOOL_${tool} ${tool})
  if(NOT ZU_TOOL_${tool})
    string(APPEND ZU_PE_FIXTURES_MISSING " ${tool}")
  endif()
endforeach()
if(ZU_PE_FIXTURES_MISSING STREQUAL "")
  set(pe_fixtures app32.exe app64.exe plain64.exe app32-signed.exe app64-signed.exe
                  app32-signed.directories.txt app64-signed.directories.txt)
  list(TRANSFORM pe_fixtures PREPEND ${ZU_PE_FIXTURE_DIR}/)
  add_custom_command(OUTPUT ${pe_fixtures}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/testdata/make_pe_fixtures.sh ${ZU_PE_FIXTURE_DIR}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/testdata/make_pe_fixtures.sh
    COMMENT "PE test fixtures"
    VERBATIM)
  add_custom_target(platform_pe_fixtures DEPENDS ${pe_fixtures})
else()
  message(STATUS "PE test fixtures skipped, missing:${ZU_PE_FIXTURES_MISSING}")
  add_custom_target(platform_pe_fixtures)
endif()

set(ZU_ELF_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/testdata/elf)
add_executable(platform_version_fixture_app ${CMAKE_CURRENT_LIST_DIR}/testdata/version_fixture_main.cpp)
add_library(platform_version_fixture_lib SHARED ${CMAKE_CURRENT_LIST_DIR}/testdata/version_fixture_lib.cpp)
set_target_properties(platform_version_fixture_app platform_version_fixture_lib PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${ZU_ELF_FIXTURE_DIR}
  LIBRARY_OUTPUT_DIRECTORY ${ZU_ELF_FIXTURE_DIR})
set_target_properties(platform_version_fixture_app PROPERTIES OUTPUT_NAME "VersionFixture.exe" SUFFIX "")
set_target_properties(platform_version_fixture_lib PROPERTIES OUTPUT_NAME "VersionFixture" PREFIX "" SUFFIX ".dll")
zu_embed_version_resource(platform_version_fixture_app
  PRODUCT_NAME "雾港传说启动器"
  FILE_VERSION 2.5.0.17
  COMPANY_NAME "沃斯特拉网络"
  LEGAL_COPYRIGHT "Morvel Network"
  STRINGS PackageName com.vostra.lumo.pc)
zu_embed_version_resource(platform_version_fixture_lib
  PRODUCT_NAME "雾港传说安装程序"
  FILE_VERSION 3.1
  LANGUAGE 0x0409
  LEGAL_COPYRIGHT "Copyright (C) Morvel Network")

zu_add_gtest(platform_version_resource_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_resource_test.cpp
  LIBS zu_platform LABELS unit SANITIZE_ADDRESS)

zu_add_gtest(platform_file_version_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_version_test.cpp
  LIBS zu_platform LABELS integration SANITIZE_ADDRESS)
if(TARGET platform_file_version_test)
  add_dependencies(platform_file_version_test platform_pe_fixtures platform_version_fixture_app
                   platform_version_fixture_lib zu_version_resource_gen)
  target_compile_definitions(platform_file_version_test PRIVATE
    ZU_PE_FIXTURE_DIR="${ZU_PE_FIXTURE_DIR}"
    ZU_PE_FIXTURES_MISSING="${ZU_PE_FIXTURES_MISSING}"
    ZU_ELF_FIXTURE_APP="$<TARGET_FILE:platform_version_fixture_app>"
    ZU_ELF_FIXTURE_LIB="$<TARGET_FILE:platform_version_fixture_lib>"
    ZU_VERSION_RESOURCE_GEN="$<TARGET_FILE:zu_version_resource_gen>")
endif()
