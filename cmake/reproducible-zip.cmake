# Run by CPack after it has made the package: writes the zip again so that the
# same sources give the same bytes, packs the commit's files into the source
# archive, and writes the release's record beside them.
# CPack's own zip stores each file's change and access times, which differ on
# every run, and its times in the packing machine's time zone. Info-ZIP's zip
# with -X stores the modification time alone, and no owner; every file gets the
# release time, written in UTC.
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
#
# The record (<package>.buildinfo, in the Field: value form of Debian's
# .buildinfo files) names what outside the commit shaped the bytes, so that
# anyone can build the release again and compare (tools/rebuild). It names
# nothing else of the machine, no folder, user, host or clock time, so that
# two packs of one commit with one toolchain give the same record.

# The source archive: the commit's files under a folder named for the version.
set(source_archive_name ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION})
set(source_archive ${CPACK_OUTPUT_FILE_PREFIX}/${source_archive_name}.tar.gz)

# Whatever stops the packing, no zip or source archive may be left to pass for
# the release: not CPack's own zip, not a part-written one, and not one from an
# earlier pack, whose checksum file would still vouch for it beside sources it
# was not made from.
function(refuse)
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    string(REGEX REPLACE "\\.zip$" ".buildinfo" record ${name})
    file(REMOVE ${package} ${CPACK_OUTPUT_FILE_PREFIX}/${name}
      ${CPACK_OUTPUT_FILE_PREFIX}/${name}.sha256 ${CPACK_OUTPUT_FILE_PREFIX}/${record})
  endforeach()
  file(REMOVE ${source_archive} ${source_archive}.sha256)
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
find_program(GIT_PROGRAM git)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_from "environment")
  if(NOT epoch MATCHES "^[0-9]+$")
    refuse("SOURCE_DATE_EPOCH is '${epoch}': it must be a number of seconds since 1970.")
  endif()
  # 1980-01-01: zip stores no earlier time, and would move it silently.
  if(epoch LESS 315532800)
    refuse("SOURCE_DATE_EPOCH is ${epoch}, before 1980, which a zip cannot store.")
  endif()
elseif(EXISTS ${sources}/.git)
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
  set(epoch_from "last commit")
else()
  message(STATUS "${sources} has no git history, and SOURCE_DATE_EPOCH is not set: "
                 "the release is dated ${CPACK_CONSTMEMBERARRAY_DATE} UTC, "
                 "the date kept in CMakeLists.txt")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 date -d "${CPACK_CONSTMEMBERARRAY_DATE}" +%s
    RESULT_VARIABLE status
    OUTPUT_VARIABLE epoch
    ERROR_VARIABLE said
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    refuse("The date kept in CMakeLists.txt, '${CPACK_CONSTMEMBERARRAY_DATE}', cannot be read:\n${said}")
  endif()
  set(epoch_from "CMakeLists.txt")
endif()

# Listed one by one, in a fixed order: the order of a directory walk is not fixed.
file(GLOB_RECURSE files RELATIVE ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT files)

# The commit the release is made from, and whether the tree differs from it.
# Files git does not track do not go into the release.
set(commit "none: the sources have no git history")
set(changes "unknown")
if(EXISTS ${sources}/.git)
  set(commit "unknown: git is not installed")
  if(GIT_PROGRAM)
    execute_process(
      COMMAND ${GIT_PROGRAM} -C ${sources} rev-parse --verify HEAD
      RESULT_VARIABLE status OUTPUT_VARIABLE commit ERROR_VARIABLE said
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      refuse("git cannot name the commit of ${sources}:\n${said}")
    endif()
    execute_process(
      COMMAND ${GIT_PROGRAM} -C ${sources} --no-optional-locks status --porcelain --untracked-files=no
      RESULT_VARIABLE status OUTPUT_VARIABLE changed ERROR_VARIABLE said)
    if(NOT status EQUAL 0)
      refuse("git cannot tell whether ${sources} has uncommitted changes:\n${said}")
    endif()
    if(changed STREQUAL "")
      set(changes "no")
    else()
      set(changes "yes")
    endif()
  endif()
endif()

# The source archive holds the commit packed, so it is made only where the
# tree is that commit: a tree with uncommitted changes, or without git history,
# gives none. Its files are taken out of the commit, then packed again by GNU
# tar and gzip with nothing of the machine's: the release time, root as owner,
# modes 0644 and 0755, in byte order of their names.
file(REMOVE ${source_archive} ${source_archive}.sha256)
set(packers "")
if(changes STREQUAL "no")
  find_program(TAR_PROGRAM tar)
  find_program(GZIP_PROGRAM gzip)
  if(NOT TAR_PROGRAM OR NOT GZIP_PROGRAM)
    refuse("The source archive is written by GNU tar and gzip, which are not both installed.")
  endif()
  get_filename_component(staging ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
  set(staging ${staging}/source-archive)
  file(REMOVE_RECURSE ${staging})
  file(MAKE_DIRECTORY ${staging} ${CPACK_OUTPUT_FILE_PREFIX})
  execute_process(
    COMMAND ${GIT_PROGRAM} -C ${sources} archive --format=tar --prefix=${source_archive_name}/ HEAD
    COMMAND ${TAR_PROGRAM} -x -C ${staging}
    RESULTS_VARIABLE statuses ERROR_VARIABLE said)
  if(NOT statuses STREQUAL "0;0")
    refuse("Packing failed: the commit's files could not be taken out of it (${statuses}):\n${said}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${TAR_PROGRAM} --create --format=gnu --sort=name
      --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX --mtime=@${epoch}
      -C ${staging} ${source_archive_name}
    COMMAND ${GZIP_PROGRAM} -9 -n
    OUTPUT_FILE ${source_archive}
    RESULTS_VARIABLE statuses ERROR_VARIABLE said)
  file(REMOVE_RECURSE ${staging})
  if(NOT statuses STREQUAL "0;0")
    refuse("Packing failed: tar and gzip could not write ${source_archive} (${statuses}):\n${said}")
  endif()
  file(SHA256 ${source_archive} hash)
  file(WRITE ${source_archive}.sha256 "${hash}  ${source_archive_name}.tar.gz\n")
  set(packers ${TAR_PROGRAM} ${GZIP_PROGRAM})
else()
  message(STATUS "The tree is not a commit (uncommitted changes: ${changes}): no source archive is packed")
endif()

# The build machine: its release, with the codename that a root of the same
# release is made from, its architecture, and the Debian package and version
# of each file of the toolchain, where dpkg can tell them.
set(release "unknown")
set(codename "unknown")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release pretty REGEX "^PRETTY_NAME=")
  string(REGEX REPLACE "^PRETTY_NAME=\"?([^\"]*)\"?$" "\\1" release "${pretty}")
  file(STRINGS /etc/os-release said REGEX "^VERSION_CODENAME=.")
  if(said)
    string(REGEX REPLACE "^VERSION_CODENAME=\"?([^\"]*)\"?$" "\\1" codename "${said}")
  endif()
endif()
# Looked for on PATH alone, as a shell would.
find_program(DPKG_QUERY_PROGRAM dpkg-query NO_CMAKE_SYSTEM_PATH)
find_program(DPKG_PROGRAM dpkg NO_CMAKE_SYSTEM_PATH)
set(toolchain_files ${CPACK_CONSTMEMBERARRAY_TOOLCHAIN_FILES} ${ZIP_PROGRAM} ${packers})
if(DPKG_QUERY_PROGRAM AND DPKG_PROGRAM)
  execute_process(COMMAND ${DPKG_PROGRAM} --print-architecture
    OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(packages "")
  foreach(file IN LISTS toolchain_files)
    file(REAL_PATH "${file}" file)
    execute_process(COMMAND ${DPKG_QUERY_PROGRAM} -S ${file}
      RESULT_VARIABLE status OUTPUT_VARIABLE owner ERROR_QUIET)
    # Where /bin is a link to /usr/bin, dpkg may know a program by its old path.
    if(NOT status EQUAL 0 AND file MATCHES "^/usr(/.*)$")
      execute_process(COMMAND ${DPKG_QUERY_PROGRAM} -S ${CMAKE_MATCH_1}
        RESULT_VARIABLE status OUTPUT_VARIABLE owner ERROR_QUIET)
    endif()
    if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)(:[a-z0-9]+)?: ")
      list(APPEND packages ${CMAKE_MATCH_1})
    else()
      list(APPEND packages "${file} (no Debian package)")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)
  set(installed "")
  foreach(package IN LISTS packages)
    if(package MATCHES " ")
      string(APPEND installed "\n ${package},")
      continue()
    endif()
    execute_process(COMMAND ${DPKG_QUERY_PROGRAM} -W -f=\${Version} ${package}
      OUTPUT_VARIABLE version)
    string(APPEND installed "\n ${package} (= ${version}),")
  endforeach()
  string(REGEX REPLACE ",$" "" installed "${installed}")
else()
  set(architecture "${CMAKE_HOST_SYSTEM_PROCESSOR}")
  set(installed " unknown: there is no dpkg on the build machine")
endif()
# When the Debian archive served that toolchain, where the one who packs
# knows it (tools/release does): the moment from which a snapshot of the
# archive still holds those versions.
set(archive_date "")
if(DEFINED ENV{CONSTMEMBERARRAY_ARCHIVE_DATE})
  set(archive_date "$ENV{CONSTMEMBERARRAY_ARCHIVE_DATE}")
  if(NOT archive_date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z$")
    refuse("CONSTMEMBERARRAY_ARCHIVE_DATE is '${archive_date}': it must be a time in UTC, "
           "such as 2026-12-14T20:11:03Z.")
  endif()
  set(archive_date "Build-Archive-Date: ${archive_date}\n")
endif()
if(CPACK_CONSTMEMBERARRAY_THREAD_MODEL STREQUAL "")
  set(CPACK_CONSTMEMBERARRAY_THREAD_MODEL "unknown")
endif()

# Sizes and SHA-256 as Debian's Checksums-Sha256 field gives them.
function(checksum path variable)
  get_filename_component(name ${path} NAME)
  file(SIZE ${path} size)
  file(SHA256 ${path} hash)
  set(${variable} "\n ${hash} ${size} ${name}" PARENT_SCOPE)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  file(REMOVE ${package})
  run("the files could not be dated"
    ${CMAKE_COMMAND} -E env TZ=UTC0 touch -d "@${epoch}" -- ${files})
  run("zip could not write ${package}"
    ${CMAKE_COMMAND} -E env TZ=UTC0 ${ZIP_PROGRAM} -q -X -D ${package} ${files})

  set(sums "")
  foreach(file IN LISTS files)
    if(file MATCHES "\\.exe$")
      checksum(${CPACK_TEMPORARY_DIRECTORY}/${file} sum)
      string(APPEND sums "${sum}")
    endif()
  endforeach()
  checksum(${package} sum)
  string(APPEND sums "${sum}")
  if(EXISTS ${source_archive})
    checksum(${source_archive} sum)
    string(APPEND sums "${sum}")
  endif()
  get_filename_component(name ${package} NAME)
  string(REGEX REPLACE "\\.zip$" ".buildinfo" record ${name})
  file(WRITE ${CPACK_OUTPUT_FILE_PREFIX}/${record} "\
Format: 1.0
Source: ${CPACK_PACKAGE_NAME}
Version: ${CPACK_PACKAGE_VERSION}
Commit: ${commit}
Uncommitted-Changes: ${changes}
Source-Date-Epoch: ${epoch}
Source-Date-Epoch-From: ${epoch_from}
Build-Release: ${release}
Build-Codename: ${codename}
${archive_date}Build-Architecture: ${architecture}
Compiler: ${CPACK_CONSTMEMBERARRAY_COMPILER}
Thread-Model: ${CPACK_CONSTMEMBERARRAY_THREAD_MODEL}
Installed-Build-Depends:${installed}
Checksums-Sha256:${sums}
")
endforeach()
