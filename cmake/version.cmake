# The version of this build, from the project version (the one place it is written) and the
# commit: a tagged release ("v1.2.3" on HEAD) is "1.2.3"; any other commit is
# "1.2.3-g<commit>", with "-dirty" when the working tree has changes. KEYBEAT_COMMIT names the
# commit where the source has no Git repository (an exported tree).
#
# Sets KEYBEAT_VERSION and writes generated/keybeat_version.h for the resource script.
set(KEYBEAT_COMMIT "" CACHE STRING "The commit being built, where Git cannot tell (default: ask Git)")

set(_commit ${KEYBEAT_COMMIT})
set(_tagged FALSE)
set(_dirty FALSE)
find_package(Git QUIET)
if(NOT _commit AND GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _commit
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} tag --points-at HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _tags ERROR_QUIET)
  string(REGEX MATCH "(^|\n)v${PROJECT_VERSION}(\n|$)" _tag_match "${_tags}")
  if(_tag_match)
    set(_tagged TRUE)
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _status ERROR_QUIET)
  if(_status)
    set(_dirty TRUE)
  endif()
endif()

set(KEYBEAT_VERSION ${PROJECT_VERSION})
if(_commit AND NOT _tagged)
  string(SUBSTRING ${_commit} 0 12 _commit)
  string(APPEND KEYBEAT_VERSION "-g${_commit}")
endif()
if(_dirty)
  string(APPEND KEYBEAT_VERSION "-dirty")
endif()
message(STATUS "Keybeat version ${KEYBEAT_VERSION}")

# The resource script's numbers: major, minor, patch and 0.
set(KEYBEAT_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(KEYBEAT_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(KEYBEAT_VERSION_PATCH ${PROJECT_VERSION_PATCH})
configure_file(${CMAKE_SOURCE_DIR}/app/keybeat_version.h.in
               ${CMAKE_BINARY_DIR}/generated/keybeat_version.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/app/keybeat.manifest
               ${CMAKE_BINARY_DIR}/generated/keybeat.manifest @ONLY)
# Where the version file is written into the build folder, so the scripts can read it.
file(WRITE ${CMAKE_BINARY_DIR}/version.txt "${KEYBEAT_VERSION}\n")
