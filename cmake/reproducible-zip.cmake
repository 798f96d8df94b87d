# Run by CPack after it has made the package: writes the zip again so that the
# same files give the same bytes. CPack's own zip stores each file's change and
# access times, which differ on every run, and its times in the packing
# machine's time zone. Info-ZIP's zip with -X stores the modification time
# alone; it is set to CPACK_CONSTMEMBERARRAY_TIMESTAMP and written in UTC.
find_program(ZIP_PROGRAM zip)
if(NOT ZIP_PROGRAM)
  # CPack would still hand out its own zip, with a checksum, as if all were well.
  file(REMOVE ${CPACK_PACKAGE_FILES})
  message(FATAL_ERROR "The release zip is written by Info-ZIP's zip, which is not installed "
                      "(Debian package: zip).")
endif()

# Listed one by one, in a fixed order: the order of a directory walk is not fixed.
file(GLOB_RECURSE files RELATIVE ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT files)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  file(REMOVE ${package})
  # Two calls: the commands of one execute_process run at the same time.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 touch -t ${CPACK_CONSTMEMBERARRAY_TIMESTAMP} ${files}
    WORKING_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${ZIP_PROGRAM} -q -X -D ${package} ${files}
    WORKING_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
