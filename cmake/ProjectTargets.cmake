# Shared build rules: warnings, sanitizers, and the two builds of a module's code (the
# plug-in file itself, and a static library of the same code for in-process tests).

set(PROJECT_WARNINGS -Wall -Wextra -Wpedantic -Werror)
set(MODULE_CODE_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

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

# toolkit_core: host/ and toolkit/ as a static library, for the toolkit's tests.
add_library(toolkit_core STATIC ${HOST_SOURCES} ${TOOLKIT_SOURCES})
target_include_directories(toolkit_core PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(toolkit_core PRIVATE ${MODULE_CODE_FLAGS})
project_warnings(toolkit_core)
project_sanitize(toolkit_core)

# add_module(NAME): NAME.so in <build>/modules from host/, toolkit/ and NAME/, and
# NAME_core, the same code as a static library for the module's tests.
function(add_module name)
  file(GLOB own_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)

  add_library(${name}_module SHARED ${HOST_SOURCES} ${TOOLKIT_SOURCES} ${own_sources})
  set_target_properties(${name}_module PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/host/module.map)
  target_include_directories(${name}_module PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name}_module PRIVATE MODULE_STANDALONE_ENTRY)
  target_compile_options(${name}_module PRIVATE ${MODULE_CODE_FLAGS} -fvisibility=hidden
                                                -fvisibility-inlines-hidden -fno-stack-protector)
  target_link_options(${name}_module PRIVATE -nostartfiles -nodefaultlibs
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/host/module.map
    -Wl,-e,ModuleStandaloneEntry -Wl,-z,defs)
  target_link_libraries(${name}_module PRIVATE c)
  project_warnings(${name}_module)

  add_library(${name}_core STATIC ${HOST_SOURCES} ${TOOLKIT_SOURCES} ${own_sources})
  target_include_directories(${name}_core PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name}_core PRIVATE ${MODULE_CODE_FLAGS})
  project_warnings(${name}_core)
  project_sanitize(${name}_core)
endfunction()
