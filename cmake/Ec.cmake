# Helpers shared by every module's CMakeLists.txt.

set(EC_WARNINGS -Wall -Wextra -Wpedantic)
if(EC_WERROR)
  list(APPEND EC_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O2 and above warns of overlapping copies inside std::string assignments that
  # cannot overlap (GCC bug 105651).
  list(APPEND EC_WARNINGS -Wno-restrict)
endif()
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a unity build g++ reads every source but the first as a header, and then warns of a type
  # from a source's anonymous namespace inside a class that source defines.
  list(APPEND EC_WARNINGS -Wno-subobject-linkage)
endif()
if(EC_SANITIZE)
  add_compile_options(-fsanitize=${EC_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports std::regex and std::function internals as "maybe uninitialized" under ASan.
    list(APPEND EC_WARNINGS -Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=${EC_SANITIZE})
endif()

# Adds every direct child folder of DIR that has a CMakeLists.txt, in name order.
function(ec_add_children dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB children RELATIVE ${CMAKE_SOURCE_DIR}/${dir} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# ec_module(NAME [SOURCES ...] DEPS ...): the static library ec_NAME; headers are included as
# "NAME/header.h" from launcher/src. Without SOURCES, every .cpp file of the folder is a source.
function(ec_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    message(WARNING "module ${name} has no sources yet")
    return()
  endif()
  add_library(ec_${name} STATIC ${ARG_SOURCES})
  target_include_directories(ec_${name} PUBLIC ${CMAKE_SOURCE_DIR}/launcher/src)
  target_compile_options(ec_${name} PRIVATE ${EC_WARNINGS})
  if(EC_FUZZ)
    # The fuzz targets are guided by the coverage of the libraries they drive; the test
    # programs linking the same libraries need no coverage of their own.
    target_compile_options(ec_${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  target_link_libraries(ec_${name} PUBLIC ${ARG_DEPS})
endfunction()

# ec_unit_test(NAME SOURCES ... DEPS ... [LOCKS ...] [UNLOCKED filter]): one GoogleTest
# executable test_NAME, one ctest entry. Without SOURCES, every .cpp file of the folder is a
# source. LOCKS names what the test uses machine-wide, so that ctest never runs two such tests at
# once: "running_game" for a test that starts a stand-in game or asks whether the game runs (the
# launcher looks at every process of the user for that). Each lock is a label of the test too.
# UNLOCKED, a gtest filter that is all positive or all negative ("A.*:B.*" or "-A.*"), names the
# suites that need none of the locks: they become a second entry, NAME_unlocked, that runs
# beside the others, and NAME runs the rest (the filter's complement) with the locks.
function(ec_unit_test name)
  cmake_parse_arguments(ARG "" "UNLOCKED" "SOURCES;DEPS;LABELS;LOCKS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    message(WARNING "test ${name} has no sources yet")
    return()
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  target_compile_options(test_${name} PRIVATE ${EC_WARNINGS})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} ec_test_support GTest::gtest GTest::gtest_main)
  set(environment "EC_SOURCE_DIR=${CMAKE_SOURCE_DIR};EC_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_UNLOCKED)
    if(ARG_UNLOCKED MATCHES "^-")
      string(SUBSTRING "${ARG_UNLOCKED}" 1 -1 locked)
    else()
      set(locked "-${ARG_UNLOCKED}")
    endif()
    # Run through a hard link of its own name (made anew with every link of the program), so that
    # its results file, which gtest names after the program, is not the locked entry's, written
    # perhaps at the same moment. A hard link, not a symbolic one: the program's own name is
    # then the one it was started by.
    add_custom_command(TARGET test_${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E rm -f test_${name}_unlocked
      COMMAND ${CMAKE_COMMAND} -E create_hardlink test_${name} test_${name}_unlocked
      WORKING_DIRECTORY $<TARGET_FILE_DIR:test_${name}> VERBATIM)
    add_test(NAME ${name}_unlocked COMMAND $<TARGET_FILE_DIR:test_${name}>/test_${name}_unlocked
             --gtest_filter=${ARG_UNLOCKED})
    set_tests_properties(${name}_unlocked PROPERTIES TIMEOUT 600 LABELS "unit;${ARG_LABELS}"
      ENVIRONMENT "${environment}")
    add_test(NAME ${name} COMMAND test_${name} --gtest_filter=${locked})
  else()
    add_test(NAME ${name} COMMAND test_${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "unit;${ARG_LABELS};${ARG_LOCKS}"
    ENVIRONMENT "${environment}")
  if(ARG_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
endfunction()

# ec_fuzz_target(NAME SOURCES ... DEPS ... CORPUS dir): a libFuzzer executable fuzz_NAME.
function(ec_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
endfunction()
