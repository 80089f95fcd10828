# Bytecode modules written in C, for tests and sample data:
#
#   corvane_c_module(NAME
#     SOURCES file.c...              C sources of the module
#     SYSCALLS list.txt              "name number" lines: imported functions -> system calls
#     [ENTRY vmMain]                 exported function that becomes the module's entry
#     [OPTIMIZE O2]                  clang's optimisation level: O0, O1, O2, O3, Os or Oz
#     [C_STACK 16384]                bytes of the C stack in linear memory
#     [MEMORY bytes]                 linear memory (a multiple of 65536; default: what wasm-ld needs)
#     [VM_STACK 65536]               bytes of the module stack
#     [INCLUDE_DIRECTORIES dir...] [DEFINITIONS NAME=VALUE...] [COMPILE_OPTIONS option...]
#     [OUTPUT_DIRECTORY dir]         default: <current binary dir>/modules
#     [NO_RUNTIME]                   do not link tools/wasm2kvm/runtime (memcpy, memset, ...)
#     [WASM_ONLY])                   stop after linking (for tests of the translator)
#
# Each source goes through clang-14 --target=wasm32 -O2 (or OPTIMIZE) -nostdlib, the objects
# through wasm-ld-14, the result through wasm2kvm into NAME.kvm and NAME.map
# (NAME.wasm stays next to them). The target NAME_module builds them. Nothing of
# the two programs needs this: only tests and sample data call it.
#
# wasm2kvm runs on the build host. A cross build (the PowerPC lane) cannot run
# the tool it builds for the target, so there the tool is configured a second
# time as a project of its own (tools/wasm2kvm/CMakeLists.txt allows that) with
# the host's compiler, as an external project inside the build directory.
include_guard(GLOBAL)

set(CORVANE_MODULE_RUNTIME ${CMAKE_CURRENT_LIST_DIR}/../tools/wasm2kvm/runtime/kvm_runtime.c)

# The wasm2kvm to run (out_tool) and what a command running it depends on.
function(corvane_wasm2kvm_tool out_tool out_depends)
  if(CMAKE_CROSSCOMPILING)
    set(tool ${CMAKE_BINARY_DIR}/host-tools/wasm2kvm/wasm2kvm)
    if(NOT TARGET wasm2kvm_host)
      include(ExternalProject)
      find_program(CORVANE_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
      ExternalProject_Add(wasm2kvm_host
        SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/wasm2kvm
        BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools/wasm2kvm
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CORVANE_HOST_CXX}
                   -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${tool}
        # The tool's sources live outside the external project's sight: let its
        # own build decide each time whether anything changed.
        BUILD_ALWAYS ON)
    endif()
    set(${out_tool} ${tool} PARENT_SCOPE)
    set(${out_depends} wasm2kvm_host ${tool} PARENT_SCOPE)
  else()
    set(${out_tool} $<TARGET_FILE:wasm2kvm> PARENT_SCOPE)
    set(${out_depends} wasm2kvm PARENT_SCOPE)
  endif()
endfunction()

function(corvane_c_module name)
  cmake_parse_arguments(ARG "NO_RUNTIME;WASM_ONLY" "SYSCALLS;ENTRY;OPTIMIZE;C_STACK;MEMORY;VM_STACK;OUTPUT_DIRECTORY"
                        "SOURCES;INCLUDE_DIRECTORIES;DEFINITIONS;COMPILE_OPTIONS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "corvane_c_module(${name}): no SOURCES")
  endif()
  if(NOT ARG_WASM_ONLY AND NOT ARG_SYSCALLS)
    message(FATAL_ERROR "corvane_c_module(${name}): no SYSCALLS list")
  endif()
  find_program(CORVANE_WASM_CLANG NAMES clang-14 REQUIRED)
  find_program(CORVANE_WASM_LD NAMES wasm-ld-14 REQUIRED)
  if(NOT ARG_ENTRY)
    set(ARG_ENTRY vmMain)
  endif()
  if(NOT ARG_OPTIMIZE)
    set(ARG_OPTIMIZE O2)
  endif()
  if(NOT ARG_OPTIMIZE MATCHES "^O[0123sz]$")
    message(FATAL_ERROR "corvane_c_module(${name}): OPTIMIZE ${ARG_OPTIMIZE} is none of O0 O1 O2 O3 Os Oz")
  endif()
  if(NOT ARG_C_STACK)
    set(ARG_C_STACK 16384)
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/modules)
  endif()
  set(objects_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.module)
  file(MAKE_DIRECTORY ${ARG_OUTPUT_DIRECTORY} ${objects_dir})

  # No libc, 32-bit integer and float code. Switches that would become tables
  # of constants stay branch tables; no lane may fuse multiplies and adds.
  set(cflags --target=wasm32 -${ARG_OPTIMIZE} -nostdlib -ffp-contract=off -mllvm -switch-to-lookup=false -Wall -Wextra)
  foreach(dir ${ARG_INCLUDE_DIRECTORIES})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND cflags -I${dir})
  endforeach()
  foreach(definition ${ARG_DEFINITIONS})
    list(APPEND cflags -D${definition})
  endforeach()
  list(APPEND cflags ${ARG_COMPILE_OPTIONS})

  set(sources ${ARG_SOURCES})
  if(NOT ARG_NO_RUNTIME)
    list(APPEND sources ${CORVANE_MODULE_RUNTIME})
  endif()
  set(objects "")
  foreach(source ${sources})
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${objects_dir}/${stem}.o)
    set(extra "")
    if(source STREQUAL CORVANE_MODULE_RUNTIME)
      set(extra -fno-builtin)
    endif()
    add_custom_command(OUTPUT ${object}
      COMMAND ${CORVANE_WASM_CLANG} ${cflags} ${extra} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${stem}.c for module ${name}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  set(wasm ${ARG_OUTPUT_DIRECTORY}/${name}.wasm)
  set(ldflags --no-entry --export=${ARG_ENTRY} --allow-undefined -z stack-size=${ARG_C_STACK})
  if(ARG_MEMORY)
    list(APPEND ldflags --initial-memory=${ARG_MEMORY})
  endif()
  add_custom_command(OUTPUT ${wasm}
    COMMAND ${CORVANE_WASM_LD} ${ldflags} -o ${wasm} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking module ${name}.wasm"
    VERBATIM)
  set(outputs ${wasm})

  if(NOT ARG_WASM_ONLY)
    corvane_wasm2kvm_tool(tool tool_depends)
    get_filename_component(syscalls ${ARG_SYSCALLS} ABSOLUTE)
    set(kvm ${ARG_OUTPUT_DIRECTORY}/${name}.kvm)
    set(map ${ARG_OUTPUT_DIRECTORY}/${name}.map)
    set(switches --syscalls=${syscalls} --entry=${ARG_ENTRY})
    if(ARG_VM_STACK)
      list(APPEND switches --stack=${ARG_VM_STACK})
    endif()
    # The module's memory keeps its words in the target's byte order.
    if(CMAKE_C_BYTE_ORDER STREQUAL "BIG_ENDIAN")
      list(APPEND switches --big-endian)
    endif()
    add_custom_command(OUTPUT ${kvm} ${map}
      COMMAND ${tool} ${switches} -o ${kvm} -m ${map} ${wasm}
      DEPENDS ${wasm} ${syscalls} ${tool_depends}
      COMMENT "Translating module ${name}.kvm"
      VERBATIM)
    list(APPEND outputs ${kvm} ${map})
  endif()
  add_custom_target(${name}_module ALL DEPENDS ${outputs})
endfunction()
