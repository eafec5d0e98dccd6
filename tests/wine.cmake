# The `wine` fixture: one Wine prefix and one virtual X display for the whole test run, made
# before the first Windows test program and taken down after the last (scripts/wine-prefix).
# Every Windows test program runs through scripts/wine-exec, which joins them; a test that
# needs them says FIXTURES_REQUIRED wine.
set(KEYBEAT_WINE_PREFIX ${CMAKE_SOURCE_DIR}/scripts/wine-prefix)

add_test(NAME wine_setup COMMAND ${KEYBEAT_WINE_PREFIX} up ${CMAKE_BINARY_DIR})
add_test(NAME wine_cleanup COMMAND ${KEYBEAT_WINE_PREFIX} down ${CMAKE_BINARY_DIR})

# A new prefix takes 10-15 s; one that exists, about 2 s.
math(EXPR _wine_setup_timeout "60 * ${KEYBEAT_TIMEOUT_FACTOR}")
math(EXPR _wine_cleanup_timeout "30 * ${KEYBEAT_TIMEOUT_FACTOR}")
set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT ${_wine_setup_timeout})
set_tests_properties(wine_cleanup PROPERTIES FIXTURES_CLEANUP wine TIMEOUT ${_wine_cleanup_timeout})
