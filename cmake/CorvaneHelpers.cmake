# Build helpers shared by every folder.

# corvane_library(NAME [DEPS lib...]): the static library corvane_NAME from every
# .cpp in code/NAME. Public headers are included as "NAME/header.h" (include root
# code/); headers in code/NAME/local/ are private to the folder (and, where a local
# header's guard admits CORVANE_TESTING, to tests, benchmarks and fuzz targets).
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(corvane_${name} STATIC ${sources})
  target_include_directories(corvane_${name}
    PUBLIC ${PROJECT_SOURCE_DIR}/code
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/local ${CMAKE_CURRENT_SOURCE_DIR}/testing)
  target_compile_definitions(corvane_${name} PUBLIC CORVANE_VERSION="${PROJECT_VERSION}")
  # local/ headers refuse to build anywhere but in their own library, and testing/
  # headers anywhere but there and in tests, benchmarks and fuzz targets: the include
  # root code/ would otherwise reach both from every folder.
  string(TOUPPER ${name} upper)
  target_compile_definitions(corvane_${name} PRIVATE CORVANE_BUILDING_${upper})
  set_property(GLOBAL APPEND PROPERTY CORVANE_TESTING_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/testing)
  # A folder's internal header (local/<folder>_internal.h) is reachable by its tests
  # when its guard admits CORVANE_TESTING; the other local/ headers keep refusing.
  set_property(GLOBAL APPEND PROPERTY CORVANE_INTERNAL_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/local)
  if(ARG_DEPS)
    target_link_libraries(corvane_${name} PUBLIC ${ARG_DEPS})
  endif()
  # Benchmarks and fuzz targets link every library that exists.
  set_property(GLOBAL APPEND PROPERTY CORVANE_LIBRARIES corvane_${name})
endfunction()

# corvane_layer(FOLDER LAYER LEVEL n [NAME target] [BELOW layer...] [DEPS lib...]):
# one layer of a folder split into layer subfolders, the static library
# corvane_FOLDER_LAYER (or NAME) from every .cpp in code/FOLDER/LAYER. Its
# local/<LAYER>_internal.h includes the internal header of the layer below by
# name, so the local/ and testing/ folders of the layers BELOW are on its private
# path too; CORVANE_<FOLDER>_LAYER holds LEVEL, which the internal headers check
# so that a lower layer cannot include an upper one's. Tests, benchmarks and fuzz
# targets reach a layer's local/ and testing/ headers through corvane_testing.
function(corvane_layer folder layer)
  cmake_parse_arguments(ARG "" "LEVEL;NAME" "BELOW;DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${layer})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(target corvane_${folder}_${layer})
  if(ARG_NAME)
    set(target ${ARG_NAME})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target}
    PUBLIC ${PROJECT_SOURCE_DIR}/code
    PRIVATE ${dir}/local ${dir}/testing)
  foreach(below ${ARG_BELOW})
    target_include_directories(${target} PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR}/${below}/local ${CMAKE_CURRENT_SOURCE_DIR}/${below}/testing)
  endforeach()
  target_compile_definitions(${target} PUBLIC CORVANE_VERSION="${PROJECT_VERSION}")
  string(TOUPPER ${folder} upper)
  target_compile_definitions(${target} PRIVATE CORVANE_BUILDING_${upper} CORVANE_${upper}_LAYER=${ARG_LEVEL})
  foreach(sub local testing)
    if(IS_DIRECTORY ${dir}/${sub})
      set_property(GLOBAL APPEND PROPERTY CORVANE_TESTING_DIRS ${dir}/${sub})
    endif()
  endforeach()
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY CORVANE_LIBRARIES ${target})
endfunction()

# corvane_tests(FOLDER [LAYERS] LIBS lib...): one test program per folder from every
# tests/FOLDER/*_test.cpp (with LAYERS, from those of its subfolders too, one a
# layer of the library), each GoogleTest case registered with ctest. Cases are
# listed when ctest runs, so a cross build never runs target code at build time.
function(corvane_tests folder)
  cmake_parse_arguments(ARG "LAYERS" "" "LIBS" ${ARGN})
  if(ARG_LAYERS)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} corvane_test_support corvane_testing GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 300)
endfunction()

# corvane_fuzz_target(NAME LIBS lib...): fuzz/NAME_fuzz.cpp as a libFuzzer
# program, and a ctest entry that runs it a fixed number of times over its seed
# corpus fuzz/corpus/NAME with inputs up to its cap (fuzz/run_long.sh reuses that
# command line for long runs).
function(corvane_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS} corvane_testing)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  # libFuzzer writes new inputs into the first directory: keep the checkout clean.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/scratch_${name})
  file(MAKE_DIRECTORY ${scratch})
  # A target whose inputs are costly to run may set CORVANE_FUZZ_RUNS_<name> lower.
  set(runs ${CORVANE_FUZZ_RUNS})
  if(DEFINED CORVANE_FUZZ_RUNS_${name})
    set(runs ${CORVANE_FUZZ_RUNS_${name}})
  endif()
  # Inputs are capped at 4096 bytes unless CORVANE_FUZZ_MAXLEN_<name> allows a target
  # the sizes its limits need (a buffer's overflow, reassembly, a long branch).
  set(maxlen 4096)
  if(DEFINED CORVANE_FUZZ_MAXLEN_${name})
    set(maxlen ${CORVANE_FUZZ_MAXLEN_${name}})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND fuzz_${name} -runs=${runs} -seed=1 -max_len=${maxlen} ${scratch} ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600)
endfunction()

macro(corvane_find_gtest)
  if(CMAKE_CROSSCOMPILING)
    # No target build of GoogleTest is packaged: build it from Debian's source copy.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endmacro()

# zlib and minizip: Debian's on the host lanes, our own build in the PowerPC
# sysroot (CMAKE_FIND_ROOT_PATH) on the cross lane.
macro(corvane_find_third_party)
  find_package(ZLIB REQUIRED)
  find_path(MINIZIP_INCLUDE_DIR minizip/unzip.h REQUIRED)
  find_library(MINIZIP_LIBRARY minizip REQUIRED)
  if(NOT TARGET corvane::minizip)
    add_library(corvane::minizip UNKNOWN IMPORTED)
    set_target_properties(corvane::minizip PROPERTIES
      IMPORTED_LOCATION ${MINIZIP_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${MINIZIP_INCLUDE_DIR}
      INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
  endif()
endmacro()

# corvane_testing: the interface target that tests, benchmarks and fuzz targets link
# to reach every library's testing/ header (<folder>_testing.h) and the internal
# headers that admit them (local/<folder>_internal.h). Call once every library exists.
function(corvane_add_testing_target)
  get_property(dirs GLOBAL PROPERTY CORVANE_TESTING_DIRS)
  get_property(internalDirs GLOBAL PROPERTY CORVANE_INTERNAL_DIRS)
  add_library(corvane_testing INTERFACE)
  target_include_directories(corvane_testing INTERFACE ${dirs} ${internalDirs})
  target_compile_definitions(corvane_testing INTERFACE CORVANE_TESTING)
endfunction()
