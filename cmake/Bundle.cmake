# The application a player installs, "Ember Crown Launcher.app", assembled in the build folder by
# the target `bundle` (not part of the default build; tools/bundle.sh builds it):
#   Contents/Info.plist                    from cmake/Info.plist.in, with the bundle's version
#   Contents/MacOS/ember-crown-launcher    the window
#   Contents/Resources/icon.icns           launcher/icons/icon.icns
# A build with test hooks also puts the development server into Contents/MacOS, so that tests
# drive an installed bundle over loopback HTTP; a release build never has hooks.
#
# The bundle's version, feed and key are the build's unless EC_BUNDLE_VERSION,
# EC_BUNDLE_UPDATE_BASE or EC_BUNDLE_UPDATE_PUBKEY say otherwise (tools/release.sh sets them for
# one bundle). They go into a header of the bundle's own, compiled into the bundle's own copy of
# build_info.cpp; the bundle's programs are links of their own (stripped), so making a bundle
# never recompiles or relinks anything else of the build.

set(EC_BUNDLE_VERSION "" CACHE STRING "The bundle's version; empty: the build's")
set(EC_BUNDLE_UPDATE_BASE "" CACHE STRING "The bundle's release feed; empty: the build's")
set(EC_BUNDLE_UPDATE_PUBKEY "" CACHE STRING "The bundle's update key; empty: the build's")

set(EC_BUNDLE_NAME "Ember Crown Launcher.app")
set(EC_BUNDLE_DIR "${CMAKE_BINARY_DIR}/${EC_BUNDLE_NAME}")
set(bundle_work "${CMAKE_BINARY_DIR}/bundle")

# The product name and bundle identifier are the code's own (core/config.h).
file(STRINGS ${CMAKE_SOURCE_DIR}/launcher/src/core/config.h config_lines
     REGEX "k(ProductName|BundleId) = ")
foreach(line IN LISTS config_lines)
  if(line MATCHES "k(ProductName|BundleId) = \"([^\"&<>]+)\"")
    set(EC_BUNDLE_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT EC_BUNDLE_ProductName OR NOT EC_BUNDLE_BundleId)
  message(FATAL_ERROR "core/config.h names no kProductName or kBundleId")
endif()

foreach(value VERSION UPDATE_BASE UPDATE_PUBKEY)
  set(bundle_${value} "${EC_BUNDLE_${value}}")
  if(bundle_${value} STREQUAL "")
    set(bundle_${value} "${EC_${value}}")
  endif()
endforeach()
if(bundle_VERSION STREQUAL "")
  set(bundle_VERSION "${EC_VERSION_TEXT}")
endif()
ec_build_values(${bundle_work}/generated/build_values.h "${bundle_VERSION}" "${bundle_UPDATE_BASE}"
                "${bundle_UPDATE_PUBKEY}" EC_BUNDLE_VERSION_NUMBERS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${bundle_work}/Info.plist @ONLY)

# Objects on the link line come before the libraries, so the linker takes these values and never
# pulls core's own build_info.cpp object (which defines nothing else) out of libec_core.a.
add_library(ec_bundle_values OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/launcher/src/core/build_info.cpp)
target_include_directories(ec_bundle_values PRIVATE ${bundle_work}/generated ${CMAKE_SOURCE_DIR}/launcher/src)
target_compile_options(ec_bundle_values PRIVATE ${EC_WARNINGS})

add_executable(ec_bundle_launcher EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/launcher/src/shell/window/main.cpp)
target_link_libraries(ec_bundle_launcher PRIVATE ec_bundle_values ec_window)
set(bundle_programs ec_bundle_launcher)
set_target_properties(ec_bundle_launcher PROPERTIES OUTPUT_NAME ember-crown-launcher)
if(EC_TEST_HOOKS)
  add_executable(ec_bundle_devserver EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/launcher/src/shell/devserver_main.cpp)
  target_link_libraries(ec_bundle_devserver PRIVATE ec_bundle_values ec_devserver)
  set_target_properties(ec_bundle_devserver PROPERTIES OUTPUT_NAME ember-crown-devserver)
  list(APPEND bundle_programs ec_bundle_devserver)
endif()
set(program_files "")
foreach(program IN LISTS bundle_programs)
  target_compile_options(${program} PRIVATE ${EC_WARNINGS})
  target_link_options(${program} PRIVATE -s)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${bundle_work}/bin)
  list(APPEND program_files $<TARGET_FILE:${program}>)
endforeach()

add_custom_command(
  OUTPUT ${bundle_work}/assembled
  COMMAND ${CMAKE_COMMAND} "-DBUNDLE=${EC_BUNDLE_DIR}" "-DPLIST=${bundle_work}/Info.plist"
          "-DICON=${CMAKE_SOURCE_DIR}/launcher/icons/icon.icns" "-DPROGRAMS=${program_files}"
          "-DSTAMP=${bundle_work}/assembled" -P ${CMAKE_CURRENT_LIST_DIR}/AssembleBundle.cmake
  DEPENDS ${bundle_programs} ${bundle_work}/Info.plist ${CMAKE_SOURCE_DIR}/launcher/icons/icon.icns
          ${CMAKE_CURRENT_LIST_DIR}/AssembleBundle.cmake
  COMMENT "Assembling ${EC_BUNDLE_NAME}"
  VERBATIM)
add_custom_target(bundle DEPENDS ${bundle_work}/assembled)
