# Helpers shared by every component folder.

set(VEMBA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
# GCC 12's optimiser takes a chain of std::string + for an overlapping copy (fixed in GCC 13); at -O3 that false
# warning would fail every such join in the release preset. Only optimised builds see it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VEMBA_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()
# The project's own code builds warning-free; the dev and release presets hold it to that.
option(VEMBA_WERROR "Treat warnings in the project's own targets as errors" OFF)
if(VEMBA_WERROR)
  list(APPEND VEMBA_WARNINGS -Werror)
endif()

# Links of the large sanitised test programs dominate an incremental build; lld does them several times faster
# than the default linker.
option(VEMBA_FAST_LINKER "Link with lld when it is installed" OFF)
if(VEMBA_FAST_LINKER)
  find_program(VEMBA_LLD ld.lld)
  if(VEMBA_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "ld.lld not found: linking with the default linker")
  endif()
endif()

if(VEMBA_SANITIZE AND VEMBA_TSAN)
  message(FATAL_ERROR "VEMBA_SANITIZE and VEMBA_TSAN exclude each other")
endif()
if(VEMBA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Each program links the sanitizer's default options (see the file for why).
  add_library(vemba_asan_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/asan_defaults.cpp)
  link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:vemba_asan_defaults>")
endif()
if(VEMBA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The fuzz preset (clang): every target instrumented for libFuzzer with AddressSanitizer; fuzz targets link
# libFuzzer's main themselves.
option(VEMBA_FUZZ "Build the fuzz targets with libFuzzer" OFF)
if(VEMBA_FUZZ)
  add_compile_options(-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()

# Tests that run real threads carry this label; the tsan preset builds and runs only them.
set(VEMBA_REALTIME_LABEL realtime)

# vemba_component(<target> SOURCES ... [DEPS ...])
# One static library per component folder; its folder is the include root of the project.
function(vemba_component target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A component whose sources are still to come: headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VEMBA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# vemba_tests(<name> LABEL <label> SOURCES ... [DEPS ...])
# A GoogleTest executable registered with ctest under the component's label. Tests that run real threads go
# into an executable of their own labelled `realtime`.
function(vemba_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT VEMBA_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VEMBA_WARNINGS})
  # ctest starts the executable once per test: it loads only the shared libraries it uses and, as a
  # position-dependent program, has few relocations to process, which halves the start-up of the large ones.
  # (ThreadSanitizer keeps its position-independent layout.)
  target_link_options(${name} PRIVATE -Wl,--as-needed $<$<NOT:$<BOOL:${VEMBA_TSAN}>>:-no-pie>)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Rows of parameterised tests keep the names their generators give them ("Cases/Suite.Test/RowName");
  # their parameters print in the test's own output, not in its ctest name.
  gtest_discover_tests(${name} NO_PRETTY_VALUES PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
  if(ARG_LABEL STREQUAL VEMBA_REALTIME_LABEL)
    vemba_realtime_target(${name})
  endif()
endfunction()

# vemba_realtime_target(<target>): a target that tests labelled `realtime` need; `realtime-tests` builds them.
function(vemba_realtime_target target)
  set_property(GLOBAL APPEND PROPERTY VEMBA_REALTIME_TARGETS ${target})
endfunction()

# Called once after every component: the target that builds only what the `realtime` tests run.
function(vemba_realtime_tests_target)
  get_property(targets GLOBAL PROPERTY VEMBA_REALTIME_TARGETS)
  add_custom_target(realtime-tests)
  if(targets)
    add_dependencies(realtime-tests ${targets})
  endif()
endfunction()

# vemba_benchmark(<name> SOURCES ... [DEPS ...]): built by the release preset, never run as a test.
function(vemba_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VEMBA_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VEMBA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

include(GoogleTest OPTIONAL)

# Resources are written in RC syntax and compiled at build time by windres into resource containers.
find_program(VEMBA_WINDRES x86_64-w64-mingw32-windres REQUIRED)

# vemba_resource_container(<output .res> RC <file.rc> [DEPENDS <headers>...] [INCLUDE_DIRS <folders>...])
# Compiles one RC file; its folder, the project root and INCLUDE_DIRS (say, where drawn art is written) are
# its include folders.
function(vemba_resource_container output)
  cmake_parse_arguments(ARG "" "RC" "DEPENDS;INCLUDE_DIRS" ${ARGN})
  get_filename_component(rc ${ARG_RC} ABSOLUTE)
  get_filename_component(rc_dir ${rc} DIRECTORY)
  set(extra_dirs)
  foreach(dir ${ARG_INCLUDE_DIRS})
    list(APPEND extra_dirs --include-dir=${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${VEMBA_WINDRES} --preprocessor=cpp -DRC_INVOKED -O res --include-dir=${rc_dir}
            --include-dir=${PROJECT_SOURCE_DIR} ${extra_dirs} ${rc} -o ${output}
    DEPENDS ${rc} ${ARG_DEPENDS}
    COMMENT "Compiling resources ${ARG_RC}"
    VERBATIM)
endfunction()

# vemba_art(<output file> ART <description>): the icon, cursor or BMP file a text description draws, written
# by vemba-mkart at build time.
function(vemba_art output)
  cmake_parse_arguments(ARG "" "ART" "" ${ARGN})
  get_filename_component(art ${ARG_ART} ABSOLUTE)
  add_custom_command(
    OUTPUT ${output}
    COMMAND vemba-mkart ${art} ${output}
    DEPENDS ${art} vemba-mkart
    COMMENT "Drawing ${ARG_ART}"
    VERBATIM)
endfunction()

# vemba_embed_resources(<target> RC <file.rc> [VIRTUAL <module name>] [DEPENDS <headers>...]
#                       [INCLUDE_DIRS <folders>...])
# Compiles the RC file and links the container into the target: as the resources of the program or plug-in
# the target builds, or with VIRTUAL as those of the virtual module of that name.
function(vemba_embed_resources target)
  cmake_parse_arguments(ARG "" "RC;VIRTUAL" "DEPENDS;INCLUDE_DIRS" ${ARGN})
  get_filename_component(base ${ARG_RC} NAME_WE)
  string(MAKE_C_IDENTIFIER "${target}_${base}" symbol)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${target}_${base}.res)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_${base}_res.cpp)
  vemba_resource_container(${res} RC ${ARG_RC} DEPENDS ${ARG_DEPENDS} INCLUDE_DIRS ${ARG_INCLUDE_DIRS})
  if(ARG_VIRTUAL)
    set(registration
        "const bool kRegistered = [] {\n    win32ext::RegisterVirtualModuleResources(\"${ARG_VIRTUAL}\", vemba_res_${symbol}_begin, vemba_res_${symbol}_end);\n    return true;\n}();")
  else()
    set(registration
        "struct Registration {\n    Registration() { win32ext::RegisterEmbeddedResources(vemba_res_${symbol}_begin, vemba_res_${symbol}_end); }\n    ~Registration() { win32ext::UnregisterEmbeddedResources(vemba_res_${symbol}_begin); }\n} const kRegistration;")
  endif()
  file(CONFIGURE OUTPUT ${source} CONTENT "// Generated: links ${base}.res into ${target}.
#include \"platform/win32/ext.h\"

asm(\".section .rodata.vemba_resources,\\\"a\\\"\\n\"
    \".balign 8\\n\"
    \".globl vemba_res_${symbol}_begin\\n.hidden vemba_res_${symbol}_begin\\n\"
    \"vemba_res_${symbol}_begin:\\n\"
    \".incbin \\\"${res}\\\"\\n\"
    \".globl vemba_res_${symbol}_end\\n.hidden vemba_res_${symbol}_end\\n\"
    \"vemba_res_${symbol}_end:\\n\"
    \".previous\\n\");

extern \"C\" const unsigned char vemba_res_${symbol}_begin[];
extern \"C\" const unsigned char vemba_res_${symbol}_end[];

namespace {
${registration}
}  // namespace
")
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${res})
  target_sources(${target} PRIVATE ${source})
endfunction()
