# The values that change from one build of the launcher to the next: its version, the release
# feed it reads and the key its updates must be signed with. They reach the code through one
# generated header (build_values.h, from cmake/build_values.h.in) that only
# launcher/src/core/build_info.cpp includes, so a new version or key recompiles that one file and
# relinks. The bundle's programs get their own header and their own copy of that object
# (cmake/Bundle.cmake), so that a bundle made with a release's values leaves the build's other
# programs as they are.

set(EC_VERSION "" CACHE STRING "The launcher's version; empty: the project's (${PROJECT_VERSION})")

# The release feed: the project's address, ending in "/". The launcher reads its manifest at
# "releases/download/updater/latest.json", then "releases/latest/download/latest.json"; the
# environment variable EC_UPDATE_BASE overrides it at run time.
set(EC_UPDATE_BASE "https://github.com/ember-crown-recomp/ember-crown-recomp/"
    CACHE STRING "Release feed address of the launcher's self-update (ends in /)")
# The updater's public key: the base64 text of the whole minisign public-key file
# ("base64 -w0 minisign.pub"). The matching secret key signs the releases and never enters the
# repository; tools/release.sh builds its bundle with the key of the pair it signs with.
set(EC_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTg0RTBGMUQ1RDA4MDE3NwpSV1IzQVFoZEhROU9xTXFwQWNVMkI1QWtFSHlhR0JlSlhnQmVObFJqd09kS3REQzh5dFdPNFJjNwo="
    CACHE STRING "minisign public key that update packages must be signed with (base64 of the key file)")

# ec_build_values(HEADER VERSION BASE PUBKEY NUMBERS_VAR): checks the three values and writes
# them into HEADER (rewritten only when they change); NUMBERS_VAR receives the version's three
# numbers alone ("0.2.0" for "0.2-rc1"), which is what the bundle's Info.plist carries.
function(ec_build_values header version base pubkey numbers_var)
  # What the updater accepts as a version (one to three numbers below 2^32, then a "-" or "+"
  # suffix), with the suffix limited to characters that are safe in file names and addresses.
  if(NOT version MATCHES "^([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?([-+][0-9A-Za-z.+-]*)?$")
    message(FATAL_ERROR "not a version (1 to 3 numbers, then -suffix or +suffix): ${version}")
  endif()
  set(parts "${CMAKE_MATCH_1}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_5}")
  set(numbers "")
  foreach(part IN LISTS parts)
    string(REGEX REPLACE "^0*([0-9])" "\\1" part "${part}")
    string(LENGTH "${part}" digits)
    if(part STREQUAL "")
      set(part 0)
    elseif(digits GREATER 10 OR (digits EQUAL 10 AND part STRGREATER "4294967295"))
      message(FATAL_ERROR "a version number above 4294967295: ${version}")
    endif()
    list(APPEND numbers "${part}")
  endforeach()
  list(JOIN numbers "." numbers)
  if(NOT base MATCHES "^https?://[^\"\\\\ ]*/$")
    message(FATAL_ERROR "the release feed must be an http(s) address ending in /: ${base}")
  endif()
  if(NOT pubkey MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "the update key must be the base64 text of a minisign public-key file")
  endif()
  set(EC_BUILD_VERSION "${version}")
  set(EC_BUILD_UPDATE_BASE "${base}")
  set(EC_BUILD_UPDATE_PUBKEY "${pubkey}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_values.h.in ${header} @ONLY)
  set(${numbers_var} "${numbers}" PARENT_SCOPE)
endfunction()

if(EC_VERSION STREQUAL "")
  set(EC_VERSION_TEXT "${PROJECT_VERSION}")
else()
  set(EC_VERSION_TEXT "${EC_VERSION}")
endif()
set(EC_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
ec_build_values(${EC_GENERATED_DIR}/build_values.h "${EC_VERSION_TEXT}" "${EC_UPDATE_BASE}"
                "${EC_UPDATE_PUBKEY}" EC_VERSION_NUMBERS)
