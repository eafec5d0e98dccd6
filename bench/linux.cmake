# The Linux benchmark and soak, on the x11 fixture's display (tests/x11). Compiled without the
# sanitizers the linux preset gives the tests: their cost would be in the figures.
if(NOT TARGET keybeat OR NOT TARGET keybeat_x11_desk)
  message(STATUS "No keybeat or X11 desk driver target: Linux benchmark left out")
  return()
endif()

# The smallest X program that presses a key on a timerfd: the yardstick.
add_executable(linux_reference linux_reference.cpp)
target_link_libraries(linux_reference PRIVATE -lXtst -lX11)

add_library(keybeat_bench_figures STATIC figures.cpp)
target_link_libraries(keybeat_bench_figures PUBLIC keybeat_x11_desk)

add_executable(linux_bench linux_bench.cpp)
add_executable(linux_soak linux_soak.cpp)
target_link_libraries(linux_bench PRIVATE keybeat_bench_figures)
target_link_libraries(linux_soak PRIVATE keybeat_bench_figures)
add_dependencies(linux_bench keybeat linux_reference)
add_dependencies(linux_soak keybeat)

# The Wayland benchmark (scripts/bench --wayland), in headless sway: its yardstick, one
# timerfd and one virtual keyboard, and its driver, which reads the keys from the tests'
# recording client (tests/wayland).
add_executable(wayland_reference wayland_reference.cpp)
target_link_libraries(wayland_reference PRIVATE keybeat_virtual_keyboard_protocol)
add_executable(wayland_bench wayland_bench.cpp)
target_link_libraries(wayland_bench PRIVATE keybeat_bench_figures)
add_dependencies(wayland_bench keybeat wayland_reference wl_recorder)

foreach(_target linux_reference keybeat_bench_figures linux_bench linux_soak wayland_reference wayland_bench)
  target_compile_options(${_target} PRIVATE -fno-sanitize=all)
  target_link_options(${_target} PRIVATE -fno-sanitize=all)
endforeach()

set(_x_display ${CMAKE_SOURCE_DIR}/scripts/x-display)
set(_x_state ${CMAKE_BINARY_DIR}/x11)
add_test(NAME bench_linux_smoke
  COMMAND ${_x_display} exec ${_x_state} $<TARGET_FILE:linux_bench> --smoke
          $<TARGET_FILE:keybeat> $<TARGET_FILE:linux_reference>)
# The faults (a stopped process, closing and SIGTERM while ticking) with a shorter long run;
# scripts/soak --linux runs the whole of it.
add_test(NAME soak_linux_short
  COMMAND ${_x_display} exec ${_x_state} $<TARGET_FILE:linux_soak> --ticks 2000 $<TARGET_FILE:keybeat>)
# They take the focus and watch every key of the display: nothing may run beside them.
set_tests_properties(bench_linux_smoke soak_linux_short PROPERTIES
  FIXTURES_REQUIRED x11 RUN_SERIAL TRUE TIMEOUT 120)
