# Installation and the Debian package:
#   cmake --install BUILD [--prefix DIR]     cpack -G DEB (in BUILD)
include(GNUInstallDirs)
set(VX_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/vessaro)
set(VX_APP_ID org.vessaro.Vessaro)

# The desktop icon is drawn from the program's own icon resource.
add_executable(vx_iconpng ${CMAKE_SOURCE_DIR}/tools/iconpng.cpp)
target_link_libraries(vx_iconpng PRIVATE vx_res Qt6::Gui)

set(VX_ICON_SIZES 16 24 32 48 64 128 256)
set(VX_ICON_FILES)
foreach(size ${VX_ICON_SIZES})
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/vessaro.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND vx_iconpng ${png} ${size}
    DEPENDS vx_iconpng
    COMMENT "Drawing the ${size}x${size} icon"
    VERBATIM)
  list(APPEND VX_ICON_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(vessaro_icons ALL DEPENDS ${VX_ICON_FILES})

# Manual pages and the changelog go out compressed, without a name or time
# stamp in the gzip header, so that two builds give the same package.
find_program(VX_GZIP gzip REQUIRED)
set(VX_MAN_PAGES ${CMAKE_SOURCE_DIR}/doc/vessaro.1 ${CMAKE_SOURCE_DIR}/doc/vxplotter.1)
foreach(tool vxjobs vxsetup)
  if(TARGET ${tool} AND EXISTS ${CMAKE_SOURCE_DIR}/doc/${tool}.1)
    list(APPEND VX_MAN_PAGES ${CMAKE_SOURCE_DIR}/doc/${tool}.1)
  endif()
endforeach()
set(VX_GZIPPED)
function(vx_gzip source out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${out}.tmp
    COMMAND ${VX_GZIP} -9nf ${out}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${out}.tmp.gz ${out}
    DEPENDS ${source}
    VERBATIM)
  set(VX_GZIPPED ${VX_GZIPPED} ${out} PARENT_SCOPE)
endfunction()
foreach(page ${VX_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  vx_gzip(${page} ${CMAKE_BINARY_DIR}/doc/${name}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/doc/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
vx_gzip(${CMAKE_SOURCE_DIR}/dist/changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_target(vessaro_docs ALL DEPENDS ${VX_GZIPPED})

# The changelog's newest entry is the version the package says it is.
file(STRINGS ${CMAKE_SOURCE_DIR}/dist/changelog VX_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT VX_CHANGELOG_TOP MATCHES "^vessaro \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "dist/changelog begins with \"${VX_CHANGELOG_TOP}\", "
    "not with an entry for version ${PROJECT_VERSION}")
endif()

set(VX_PROGRAMS vessaro)
foreach(tool vxplotter vxjobs vxsetup)
  if(TARGET ${tool})
    list(APPEND VX_PROGRAMS ${tool})
  endif()
endforeach()
install(TARGETS ${VX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, cmake --install --strip) also drops the
# compiler's notes, as Debian's own packaging tools do.
foreach(program ${VX_PROGRAMS})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
    endif()")
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/doc/${VX_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/doc/${VX_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES
  ${CMAKE_SOURCE_DIR}/README.md
  ${CMAKE_SOURCE_DIR}/dist/copyright
  ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${VX_DOCDIR})
install(FILES
  ${CMAKE_SOURCE_DIR}/doc/examples/tov.ini
  ${CMAKE_SOURCE_DIR}/doc/examples/win.ini
  DESTINATION ${VX_DOCDIR}/examples)
# Where the README's links lead, at the same places beside it: every picture
# it shows and the benchmarks' README.
file(GLOB VX_README_PICTURES ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${VX_README_PICTURES} DESTINATION ${VX_DOCDIR}/docs)
install(FILES ${CMAKE_SOURCE_DIR}/bench/README.md DESTINATION ${VX_DOCDIR}/bench)

# The service unit, with the program's installed path in ExecStart.
set(VX_UNIT ${CMAKE_SOURCE_DIR}/dist/vessaro@.service)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(VX_SYSTEM_UNITDIR systemd systemdsystemunitdir)
endif()
if(NOT VX_SYSTEM_UNITDIR)
  set(VX_SYSTEM_UNITDIR /lib/systemd/system)
endif()
install(CODE "
  set(vx_unit_source \"${VX_UNIT}\")
  set(vx_unit_built \"${CMAKE_BINARY_DIR}/dist/vessaro@.service\")
  set(vx_system_unitdir \"${VX_SYSTEM_UNITDIR}\")
  set(vx_bindir \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_unit.cmake)

if(VESSARO_TESTS)
  # systemd's own check of the unit, with the built program in ExecStart.
  add_test(NAME systemd_unit
    COMMAND bash ${CMAKE_SOURCE_DIR}/dist/verify-unit.sh ${VX_UNIT} $<TARGET_FILE:vessaro>)
  set_tests_properties(systemd_unit PROPERTIES SKIP_RETURN_CODE 77)
endif()

# Debian package: library dependencies come from dpkg-shlibdeps; the fonts
# are found at run time through fontconfig, so they are listed by hand;
# adduser makes the service's user.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vessaro)
set(CPACK_PACKAGE_VENDOR "Vessaro")
set(CPACK_PACKAGE_CONTACT "Vessaro maintainers <maintainers@vessaro.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "job store for serial plotters")
set(CPACK_PACKAGE_DESCRIPTION
  "Vessaro runs on the PC next to plotters on RS-232 lines. It keeps every job\n\
a plotter saves as one file in a job folder, answers the plotter's save,\n\
recall and search commands, and shows the stored jobs in its window.\n\
A systemd unit, vessaro@.service, serves one plotter per instance without\n\
a display. Includes vxplotter, a plotter simulator for trying it out\n\
without hardware, vxjobs, which lists, checks, restores and moves jobs\n\
from the command line and shows every plotter served, and vxsetup, which\n\
commissions a plotter's serial line and makes its home.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vessaro.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, fontconfig, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/dist/postinst ${CMAKE_SOURCE_DIR}/dist/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
