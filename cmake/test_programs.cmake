# zelvoro_test_programs: every program built under tests/, and nothing else. `make test` builds
# this in the debug build instead of everything: the desktop shell is built (with the same
# warnings as errors) and tested end to end in the optimised build, so compiling it a second
# time for debugging would add minutes and check nothing more.

function(zelvoro_executables_under directory result)
  set(found)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    zelvoro_executables_under("${subdirectory}" more)
    list(APPEND found ${more})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(zelvoro_add_test_programs_target)
  zelvoro_executables_under("${PROJECT_SOURCE_DIR}/tests" programs)
  add_custom_target(zelvoro_test_programs)
  if(programs)
    add_dependencies(zelvoro_test_programs ${programs})
  endif()
endfunction()

# At the end of the top-level directory, so that test programs added anywhere under tests/
# after this file was included count too.
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL zelvoro_add_test_programs_target)
