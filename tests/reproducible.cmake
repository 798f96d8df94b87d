# Builds the project again from scratch in another folder and fails unless the
# executable comes out bit for bit the same as the one under test.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DEXECUTABLE=... -DTOOLCHAIN_FILE=...
#         -DBUILD_TYPE=... -DGENERATOR=... -P reproducible.cmake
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

get_filename_component(name "${EXECUTABLE}" NAME)
file(SHA256 "${EXECUTABLE}" first)
file(SHA256 "${BINARY_DIR}/${name}" second)
message(STATUS "${first}  ${EXECUTABLE}")
message(STATUS "${second}  ${BINARY_DIR}/${name}")
if(NOT first STREQUAL second)
  message(FATAL_ERROR "Two builds of the same sources differ")
endif()
