# json-parser, the JSON reader of the encrypted parameter block, as the target
# json_parser. POSIX: the installed libjsonparser-dev. Win32: the same library
# compiled from its Debian source package, fetched into the build tree at
# configure time (JSON_PARSER_SOURCE_DIR names a folder with json.c and json.h
# to use instead).
if(TARGET json_parser)
  return()
endif()

set(JSON_PARSER_SOURCE_DIR "" CACHE PATH "json-parser sources (json.c, json.h) for the Win32 build")
if(WIN32)
  set(json_parser_sources ${JSON_PARSER_SOURCE_DIR})
  if(NOT json_parser_sources)
    # A no-op once the sources are there.
    execute_process(
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-json-parser ${CMAKE_BINARY_DIR}/json-parser
      RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
      message(FATAL_ERROR "fetching the json-parser sources failed (scripts/fetch-json-parser)")
    endif()
    set(json_parser_sources ${CMAKE_BINARY_DIR}/json-parser/src)
  endif()
  enable_language(C)
  add_library(json_parser STATIC ${json_parser_sources}/json.c)
  # Third-party code: built as it comes, without our warning flags.
  set_property(TARGET json_parser PROPERTY COMPILE_OPTIONS -w)
  target_include_directories(json_parser SYSTEM PUBLIC ${json_parser_sources})
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(JSONPARSER QUIET IMPORTED_TARGET json-parser)
  endif()
  if(TARGET PkgConfig::JSONPARSER)
    add_library(json_parser INTERFACE)
    target_link_libraries(json_parser INTERFACE PkgConfig::JSONPARSER)
  else()
    find_path(JSON_PARSER_INCLUDE_DIR json.h PATH_SUFFIXES json-parser REQUIRED)
    find_library(JSON_PARSER_LIBRARY jsonparser REQUIRED)
    add_library(json_parser INTERFACE)
    target_include_directories(json_parser SYSTEM INTERFACE ${JSON_PARSER_INCLUDE_DIR})
    target_link_libraries(json_parser INTERFACE ${JSON_PARSER_LIBRARY})
  endif()
endif()
