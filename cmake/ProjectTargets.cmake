# Shared build rules: warnings, sanitizers, and the two builds of a module's code (the
# plug-in file itself, and a static library of the same code for in-process tests).

option(WARNINGS_AS_ERRORS "Turn compiler warnings into errors (on in the presets and CI)" OFF)

set(PROJECT_WARNINGS -Wall -Wextra -Wpedantic)
# GCC 12 at -O3 reports std::string copies in libstdc++'s own code as overlapping
# (GCC bug 105329, fixed in 13); the warning there says nothing about ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND PROJECT_WARNINGS -Wno-restrict)
endif()
if(WARNINGS_AS_ERRORS)
  list(APPEND PROJECT_WARNINGS -Werror)
endif()
set(MODULE_CODE_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)
# What a plug-in file's code is built with besides MODULE_CODE_FLAGS: only the three
# exports visible, and no runtime support the module may not import.
set(PLUGIN_CODE_FLAGS -fvisibility=hidden -fvisibility-inlines-hidden -fno-stack-protector)

function(project_warnings target)
  target_compile_options(${target} PRIVATE ${PROJECT_WARNINGS})
endfunction()

# The plug-in files stay unsanitized (they must import nothing but what a module may);
# everything else, module code in the test libraries included, gets the sanitizers.
function(project_sanitize target)
  if(ENABLE_SANITIZERS)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(BUILD_FUZZERS)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

file(GLOB HOST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/*.cpp)
file(GLOB TOOLKIT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/toolkit/*.cpp)

# host/ and toolkit/, compiled once for each way module code is built: plugin_base for the
# plug-in files, toolkit_core (a static library) for the in-process tests.
add_library(plugin_base OBJECT ${HOST_SOURCES} ${TOOLKIT_SOURCES})
target_include_directories(plugin_base PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(plugin_base PRIVATE MODULE_STANDALONE_ENTRY)
target_compile_options(plugin_base PRIVATE ${MODULE_CODE_FLAGS} ${PLUGIN_CODE_FLAGS})
set_target_properties(plugin_base PROPERTIES POSITION_INDEPENDENT_CODE ON)
project_warnings(plugin_base)

add_library(toolkit_core STATIC ${HOST_SOURCES} ${TOOLKIT_SOURCES})
target_include_directories(toolkit_core PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(toolkit_core PRIVATE ${MODULE_CODE_FLAGS})
project_warnings(toolkit_core)
project_sanitize(toolkit_core)

# add_module(NAME): NAME.so in <build>/modules from plugin_base and NAME/, and NAME_core,
# NAME/ as a static library over toolkit_core for the module's tests.
function(add_module name)
  file(GLOB own_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT own_sources)
    message(FATAL_ERROR "module ${name}: no sources in ${name}/")
  endif()

  add_library(${name}_module SHARED ${own_sources} $<TARGET_OBJECTS:plugin_base>)
  set_target_properties(${name}_module PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/host/module.map)
  target_include_directories(${name}_module PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name}_module PRIVATE ${MODULE_CODE_FLAGS} ${PLUGIN_CODE_FLAGS})
  target_link_options(${name}_module PRIVATE -nostartfiles -nodefaultlibs
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/host/module.map
    -Wl,-e,ModuleStandaloneEntry -Wl,-z,defs)
  target_link_libraries(${name}_module PRIVATE c)
  project_warnings(${name}_module)

  add_library(${name}_core STATIC ${own_sources})
  target_link_libraries(${name}_core PUBLIC toolkit_core)
  target_compile_options(${name}_core PRIVATE ${MODULE_CODE_FLAGS})
  project_warnings(${name}_core)
  project_sanitize(${name}_core)
endfunction()
