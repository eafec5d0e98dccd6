# The Wayland client library, xkbcommon and wayland-scanner, for the Linux program's virtual
# keyboard and the Wayland tests. Both libraries are linked dynamically: every Linux desktop
# has them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KEYBEAT_WAYLAND REQUIRED IMPORTED_TARGET GLOBAL wayland-client xkbcommon)
pkg_get_variable(KEYBEAT_WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT KEYBEAT_WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-scanner not found: scripts/setup installs libwayland-dev")
endif()

# keybeat_wayland_protocol(VAR XML): generates the client header NAME-client-protocol.h (in
# the build's generated/ folder, which is on the include path) and the glue code of the
# protocol description XML; sets VAR to the code's path, to be compiled with the sources.
function(keybeat_wayland_protocol var xml)
  get_filename_component(name ${xml} NAME_WE)
  set(dir ${CMAKE_BINARY_DIR}/generated)
  set(header ${dir}/${name}-client-protocol.h)
  set(code ${dir}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${KEYBEAT_WAYLAND_SCANNER} client-header ${xml} ${header}
    COMMAND ${KEYBEAT_WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml}
    VERBATIM)
  set(${var} ${code} ${header} PARENT_SCOPE)
endfunction()

# The virtual keyboard protocol's glue, once for the program, its tests and the benchmark;
# without the sanitizers, so that the program (which has none) links it too.
if(NOT TARGET keybeat_virtual_keyboard_protocol)
  keybeat_wayland_protocol(_keybeat_vk ${CMAKE_SOURCE_DIR}/platform/keysend/protocols/virtual-keyboard-unstable-v1.xml)
  add_library(keybeat_virtual_keyboard_protocol STATIC ${_keybeat_vk})
  target_compile_options(keybeat_virtual_keyboard_protocol PRIVATE -fno-sanitize=all)
  target_link_libraries(keybeat_virtual_keyboard_protocol PUBLIC PkgConfig::KEYBEAT_WAYLAND)
endif()
