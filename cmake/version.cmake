# The program's version comes from one place: the project version above, plus the git
# description for anything but a clean checkout of the tag v<project version>. A development
# build reads, for example, 2.0.9+dev.42.g3df8c50 (42 commits since the last tag, or in all
# when there is none; ".dirty" when the working tree had changes). The form is a valid Debian
# version, so the package carries the same text as the window title.
#
# Sets ZELVORO_VERSION. Computed at configure time (every `make` configures); a commit also
# makes the next build configure again.
set(ZELVORO_VERSION "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" describe --tags --match "v[0-9]*" --long --dirty --always
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE describe
    RESULT_VARIABLE describe_failed
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT describe_failed)
    set(dirty "")
    if(describe MATCHES "-dirty$")
      set(dirty ".dirty")
      string(REGEX REPLACE "-dirty$" "" describe "${describe}")
    endif()
    if(describe MATCHES "^v(.+)-([0-9]+)-g([0-9a-f]+)$")
      set(tag "${CMAKE_MATCH_1}")
      set(count "${CMAKE_MATCH_2}")
      set(hash "${CMAKE_MATCH_3}")
    else()
      set(tag "")
      set(hash "${describe}")
      execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE count
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT (tag STREQUAL PROJECT_VERSION AND count EQUAL 0 AND dirty STREQUAL ""))
      set(ZELVORO_VERSION "${PROJECT_VERSION}+dev.${count}.g${hash}${dirty}")
    endif()

    # A commit or a checkout moves HEAD or the branch it names: configure again then.
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-parse --symbolic-full-name HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE branch
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(ref HEAD ${branch})
      execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path "${ref}"
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE ref_file
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${ref_file}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                                      "${ref_file}")
      endif()
    endforeach()
  endif()
endif()
message(STATUS "Zelvoro version ${ZELVORO_VERSION}")
# For scripts that name files after the version (the packages).
file(WRITE "${PROJECT_BINARY_DIR}/version.txt" "${ZELVORO_VERSION}\n")
