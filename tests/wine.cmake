# The `wine` fixture: one Wine prefix and one virtual X display for the whole test run, made
# before the first Windows test program and taken down after the last (scripts/wine-prefix).
# Every Windows test program runs through scripts/wine-exec, which joins them; a test that
# needs them says FIXTURES_REQUIRED wine.
set(KEYBEAT_WINE_PREFIX ${CMAKE_SOURCE_DIR}/scripts/wine-prefix)

add_test(NAME wine_setup COMMAND ${KEYBEAT_WINE_PREFIX} up ${CMAKE_BINARY_DIR})
add_test(NAME wine_cleanup COMMAND ${KEYBEAT_WINE_PREFIX} down ${CMAKE_BINARY_DIR})

# A new prefix takes 10-15 s; one that exists, about 2 s. Each step of `up` and `down` has a
# limit of its own in the script, which says the most they add up to: the fixture allows that
# and a margin, so that a slow step is reported by the script, never cut short from outside.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KEYBEAT_WINE_PREFIX})
foreach(step up down)
  execute_process(COMMAND ${KEYBEAT_WINE_PREFIX} limit ${step}
    OUTPUT_VARIABLE _wine_limit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _wine_limit_status)
  if(NOT _wine_limit_status EQUAL 0 OR NOT _wine_limit MATCHES "^[0-9]+$")
    message(FATAL_ERROR "scripts/wine-prefix limit ${step} answered '${_wine_limit}'")
  endif()
  math(EXPR _wine_${step}_timeout "${_wine_limit} + 30")
endforeach()
set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT ${_wine_up_timeout})
set_tests_properties(wine_cleanup PROPERTIES FIXTURES_CLEANUP wine TIMEOUT ${_wine_down_timeout})
