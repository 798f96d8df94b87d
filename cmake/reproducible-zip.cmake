# Run by CPack after it has made the package: writes the zip again so that the
# same sources give the same bytes. CPack's own zip stores each file's change and
# access times, which differ on every run, and its times in the packing
# machine's time zone. Info-ZIP's zip with -X stores the modification time
# alone, and no owner; every file gets the release time, written in UTC.
#
# The release time is decided here, when packing, so that it follows the
# sources being packed rather than the state of the checkout when the build was
# configured:
#  - SOURCE_DATE_EPOCH, when it is set (the convention of reproducible builds);
#  - otherwise the time of the last commit of the checkout, read now;
#  - otherwise, only in a tree with no git history at all (a source archive),
#    CPACK_CONSTMEMBERARRAY_DATE, and packing says so.
# Where git is there but cannot answer, packing fails with its message: a
# guessed time would give a zip that differs from the maintainer's.

# Whatever stops the packing, no zip may be left to pass for the release: not
# CPack's own, not a part-written one, and not one from an earlier pack, whose
# checksum file would still vouch for it beside sources it was not made from.
function(refuse)
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    file(REMOVE ${package} ${CPACK_OUTPUT_FILE_PREFIX}/${name}
      ${CPACK_OUTPUT_FILE_PREFIX}/${name}.sha256)
  endforeach()
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# run(<what> <command>...): runs the command in the staging folder, and
# refuses to pack, saying what failed and how, unless it succeeds.
function(run what)
  execute_process(
    COMMAND ${ARGN}
    WORKING_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}
    RESULT_VARIABLE status
    ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    refuse("Packing failed: ${what} (${status}):\n${said}")
  endif()
endfunction()

find_program(ZIP_PROGRAM zip)
if(NOT ZIP_PROGRAM)
  refuse("The release zip is written by Info-ZIP's zip, which is not installed "
         "(Debian package: zip).")
endif()

set(sources ${CPACK_CONSTMEMBERARRAY_SOURCE_DIR})
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    refuse("SOURCE_DATE_EPOCH is '${epoch}': it must be a number of seconds since 1970.")
  endif()
  # 1980-01-01: zip stores no earlier time, and would move it silently.
  if(epoch LESS 315532800)
    refuse("SOURCE_DATE_EPOCH is ${epoch}, before 1980, which a zip cannot store.")
  endif()
  set(release_time @${epoch})
elseif(EXISTS ${sources}/.git)
  find_program(GIT_PROGRAM git)
  if(NOT GIT_PROGRAM)
    refuse("The release is dated with the last commit of ${sources}, but git is not "
           "installed to read it (Debian package: git). Install it, or set SOURCE_DATE_EPOCH.")
  endif()
  execute_process(
    COMMAND ${GIT_PROGRAM} -C ${sources} log -1 --format=%ct
    RESULT_VARIABLE status
    OUTPUT_VARIABLE epoch
    ERROR_VARIABLE said
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    refuse("The release is dated with the last commit of ${sources}, and git cannot "
           "tell it. git said:\n${said}")
  endif()
  set(release_time @${epoch})
else()
  message(STATUS "${sources} has no git history, and SOURCE_DATE_EPOCH is not set: "
                 "the release is dated ${CPACK_CONSTMEMBERARRAY_DATE} UTC, "
                 "the date kept in CMakeLists.txt")
  set(release_time ${CPACK_CONSTMEMBERARRAY_DATE})
endif()

# Listed one by one, in a fixed order: the order of a directory walk is not fixed.
file(GLOB_RECURSE files RELATIVE ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT files)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  file(REMOVE ${package})
  run("the files could not be dated"
    ${CMAKE_COMMAND} -E env TZ=UTC0 touch -d "${release_time}" -- ${files})
  run("zip could not write ${package}"
    ${CMAKE_COMMAND} -E env TZ=UTC0 ${ZIP_PROGRAM} -q -X -D ${package} ${files})
endforeach()
