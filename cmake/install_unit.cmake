# Installs the service unit (at install time, so that --prefix counts):
# ExecStart names the program where this install puts it. Into /usr it goes
# where this system's systemd keeps packaged units (/lib/systemd/system on
# bookworm); under any other prefix it stays inside the prefix. Set before:
# vx_unit_source, vx_unit_built, vx_system_unitdir, vx_bindir.
set(vx_unitdir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(vx_unitdir "${vx_system_unitdir}")
endif()
if(IS_ABSOLUTE "${vx_bindir}")
  set(vx_program "${vx_bindir}/vessaro")
else()
  set(vx_program "${CMAKE_INSTALL_PREFIX}/${vx_bindir}/vessaro")
endif()
file(READ "${vx_unit_source}" vx_text)
string(REPLACE "\nExecStart=/usr/bin/vessaro " "\nExecStart=${vx_program} " vx_text "${vx_text}")
string(FIND "${vx_text}" "\nExecStart=${vx_program} " vx_at)
if(vx_at LESS 0)
  message(FATAL_ERROR "${vx_unit_source} has no line ExecStart=/usr/bin/vessaro")
endif()
# Written where no other install at the same time writes its own (two
# installs of one build under different prefixes, as the tests run them,
# would otherwise install each other's half-written unit).
string(TIMESTAMP vx_now "%s%f")
string(SHA1 vx_tag "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}|${vx_now}")
string(SUBSTRING "${vx_tag}" 0 16 vx_tag)
get_filename_component(vx_unit_name "${vx_unit_built}" NAME)
get_filename_component(vx_unit_folder "${vx_unit_built}" DIRECTORY)
set(vx_unit_own "${vx_unit_folder}/install-${vx_tag}")
file(WRITE "${vx_unit_own}/${vx_unit_name}" "${vx_text}")
file(INSTALL "${vx_unit_own}/${vx_unit_name}" DESTINATION "${vx_unitdir}")
file(REMOVE_RECURSE "${vx_unit_own}")
