# The file versions of a row of launcher versions, oldest first, must rise strictly in Windows'
# order (the four numbers compared in turn); and versions that have no file version are refused.
#   cmake -P file_version_order.cmake
# With -DVERSION=<text>, only that version's file version, for a test that it is refused.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/HalvaneFileVersion.cmake)

if(DEFINED VERSION)
  halvane_file_version(${VERSION} commas dots)
  message(STATUS "${VERSION} -> ${dots}")
  return()
endif()

set(ordered
  1.9.9
  2.0.0-alpha.0 2.0.0-alpha.1 2.0.0-alpha.12 2.0.0-alpha.999
  2.0.0-beta.0 2.0.0-beta.8 2.0.0-beta.9 2.0.0-beta.10
  2.0.0-rc.1 2.0.0-rc.2
  2.0.0
  v2.0.1-alpha.0 2.0.1 2.1.0-beta.1 2.1.0 10.0.0 65535.65535.65535)

# Each number padded to five digits, so that comparing the texts compares the versions.
function(sort_key file_version out)
  string(REPLACE "." ";" parts "${file_version}")
  set(key "")
  foreach(part IN LISTS parts)
    string(LENGTH "${part}" length)
    math(EXPR pad "5 - ${length}")
    string(REPEAT "0" ${pad} zeros)
    string(APPEND key "${zeros}${part}.")
  endforeach()
  set(${out} "${key}" PARENT_SCOPE)
endfunction()

set(previous "")
set(previous_key "")
foreach(version IN LISTS ordered)
  halvane_file_version(${version} commas dots)
  string(REPLACE "," "." from_commas "${commas}")
  if(NOT from_commas STREQUAL dots)
    message(FATAL_ERROR "${version}: ${commas} and ${dots} differ")
  endif()
  sort_key(${dots} key)
  if(previous AND NOT key STRGREATER previous_key)
    message(FATAL_ERROR "${version} (${dots}) does not sort above ${previous} (${previous_dots})")
  endif()
  message(STATUS "${version} -> ${dots}")
  set(previous ${version})
  set(previous_key ${key})
  set(previous_dots ${dots})
endforeach()

halvane_file_version(2.0.0-beta.8 commas dots)
if(NOT commas STREQUAL "2,0,0,1008")
  message(FATAL_ERROR "2.0.0-beta.8 gave ${commas}")
endif()
