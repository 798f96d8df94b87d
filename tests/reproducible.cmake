# Builds and packs the project again from scratch in another folder and fails
# unless the executable and the release zip come out bit for bit the same as
# the ones that ship. The second zip is packed from another folder and 14 hours
# ahead of UTC (a POSIX TZ, so no time zone data is needed), since zip stores
# local times.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DEXECUTABLE=... -DRELEASE_ZIP=...
#         -DTOOLCHAIN_FILE=... -DBUILD_TYPE=... -DGENERATOR=... -P reproducible.cmake
if(NOT EXISTS "${RELEASE_ZIP}")
  message(FATAL_ERROR "No release zip at ${RELEASE_ZIP}: make it with cpack --preset windows-x86")
endif()
file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
          "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
          -DBUILD_TESTING=OFF
  OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build "${BINARY_DIR}" --target constMemberArray
  OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=XST-14
          ${CMAKE_CPACK_COMMAND} --config "${BINARY_DIR}/CPackConfig.cmake" -B "${BINARY_DIR}/release"
  WORKING_DIRECTORY "${BINARY_DIR}"
  OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)

function(compare first second)
  file(SHA256 "${first}" first_hash)
  file(SHA256 "${second}" second_hash)
  message(STATUS "${first_hash}  ${first}")
  message(STATUS "${second_hash}  ${second}")
  if(NOT first_hash STREQUAL second_hash)
    set(differ TRUE PARENT_SCOPE)
  endif()
endfunction()

get_filename_component(executable_name "${EXECUTABLE}" NAME)
get_filename_component(zip_name "${RELEASE_ZIP}" NAME)
set(differ FALSE)
compare("${EXECUTABLE}" "${BINARY_DIR}/${executable_name}")
compare("${RELEASE_ZIP}" "${BINARY_DIR}/release/${zip_name}")
if(differ)
  message(FATAL_ERROR "Two builds of the same sources differ")
endif()
