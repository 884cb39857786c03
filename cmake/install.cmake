# Installation and the Debian package:
#   cmake --install BUILD [--prefix DIR]     cpack -G DEB (in BUILD)
include(GNUInstallDirs)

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

install(TARGETS vessaro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vxplotter)
  install(TARGETS vxplotter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/doc/vessaro.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/doc/vessaro.1 ${CMAKE_SOURCE_DIR}/doc/vxplotter.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
  ${CMAKE_SOURCE_DIR}/README.md
  ${CMAKE_SOURCE_DIR}/doc/examples/tov.ini
  ${CMAKE_SOURCE_DIR}/doc/examples/win.ini
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vessaro)
# The README shows it.
install(FILES ${CMAKE_SOURCE_DIR}/docs/screenshot.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vessaro/docs)

# Debian package: library dependencies come from dpkg-shlibdeps; the fonts
# are found at run time through fontconfig, so they are listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vessaro)
set(CPACK_PACKAGE_VENDOR "Vessaro")
set(CPACK_PACKAGE_CONTACT "Vessaro maintainers <vessaro@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "job store for serial plotters")
set(CPACK_PACKAGE_DESCRIPTION
  "Vessaro runs on the PC next to plotters on RS-232 lines. It keeps every job\n\
a plotter saves as one file in a job folder, answers the plotter's save,\n\
recall and search commands, and shows the stored jobs in its window.\n\
Includes vxplotter, a plotter simulator for trying it out without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fontconfig, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
include(CPack)
