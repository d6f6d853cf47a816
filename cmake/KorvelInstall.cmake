# What `cmake --install` puts where, in two components that are also the two Debian
# packages `cpack -G DEB` builds:
#   daemon  korvel-monitord, korvel-status, korvel-sim, the systemd unit, the udev rule and
#           the man pages; nothing of Qt
#   tray    korvel-monitor, its desktop and autostart entries and icons; it depends on the
#           daemon package for the udev rule and the tools
# Every path comes from GNUInstallDirs, so a prefix of /usr gives the system's own places.

# The folders systemd and udev read: their Debian places for a /usr prefix, else below the
# prefix (a /usr/local build should not write outside it).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(KORVEL_UNIT_DIR_DEFAULT "/lib/systemd/system")
    set(KORVEL_UDEV_RULES_DIR_DEFAULT "/lib/udev/rules.d")
else()
    set(KORVEL_UNIT_DIR_DEFAULT "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
    set(KORVEL_UDEV_RULES_DIR_DEFAULT "${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d")
endif()
set(KORVEL_UNIT_DIR "${KORVEL_UNIT_DIR_DEFAULT}" CACHE PATH "Where the systemd unit goes")
set(KORVEL_UDEV_RULES_DIR "${KORVEL_UDEV_RULES_DIR_DEFAULT}" CACHE PATH "Where the udev rule goes")

configure_file(packaging/korvel-monitord.service.in korvel-monitord.service @ONLY)

# Man pages and the changelog are installed compressed, as Debian's policy asks.
set(KORVEL_MAN_PAGES korvel-monitord.8 korvel-monitor.1 korvel-status.1 korvel-sim.1)
set(KORVEL_COMPRESSED)
foreach(page IN LISTS KORVEL_MAN_PAGES ITEMS changelog)
    if(page STREQUAL "changelog")
        set(source ${CMAKE_SOURCE_DIR}/packaging/changelog)
    else()
        set(source ${CMAKE_SOURCE_DIR}/packaging/man/${page})
    endif()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND gzip -9nc ${source} > ${CMAKE_BINARY_DIR}/packaging/${page}.gz
        DEPENDS ${source} VERBATIM)
    list(APPEND KORVEL_COMPRESSED ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
endforeach()
add_custom_target(korvel-packaging-files ALL DEPENDS ${KORVEL_COMPRESSED})

install(TARGETS korvel-monitord korvel-status korvel-sim
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT daemon)
install(FILES ${CMAKE_BINARY_DIR}/korvel-monitord.service
        DESTINATION ${KORVEL_UNIT_DIR} COMPONENT daemon)
install(FILES packaging/70-korvel-module.rules
        DESTINATION ${KORVEL_UDEV_RULES_DIR} COMPONENT daemon)
install(FILES ${CMAKE_BINARY_DIR}/packaging/korvel-monitord.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT daemon)
install(FILES ${CMAKE_BINARY_DIR}/packaging/korvel-status.1.gz
              ${CMAKE_BINARY_DIR}/packaging/korvel-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT daemon)

if(KORVEL_BUILD_GUI)
    install(TARGETS korvel-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tray)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/korvel-monitor.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tray)
    install(FILES packaging/korvel-monitor.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tray)
    install(FILES packaging/korvel-monitor-autostart.desktop
            DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart
            RENAME korvel-monitor.desktop COMPONENT tray)
    install(DIRECTORY packaging/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT tray)
endif()

# Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel-monitor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvel monitor developers")
set(CPACK_PACKAGE_CONTACT "The Korvel monitor developers <korvel-monitor@users.noreply.localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvel-monitor.invalid/")
set(CPACK_DEBIAN_DAEMON_PACKAGE_NAME korvel-monitord)
set(CPACK_COMPONENT_DAEMON_DESCRIPTION
    "Korvel battery backup monitor for servers
Watches a Korvel battery backup module (two smart packs on a serial line),
logs what happens, warns, and powers the machine off through logind before
the packs run flat. This package holds the monitor daemon and its systemd
unit (installed, not enabled), korvel-status, the module simulator korvel-sim
and a udev rule that lets the user at the seat open the module's bridge.")
set(CPACK_DEBIAN_TRAY_PACKAGE_NAME korvel-monitor)
set(CPACK_DEBIAN_TRAY_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TRAY_DESCRIPTION
    "Korvel battery backup monitor, tray program
The Korvel monitor on the desktop: a window with the packs' state, an icon in
the notification area with notices for full, low and hot packs, a system log,
the module's options and network settings, and the power-off before the packs
run flat.")
# The autostart entry lives in /etc: a file the administrator may edit.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/tray/conffiles
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart/korvel-monitor.desktop\n")
set(CPACK_DEBIAN_TRAY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/tray/conffiles)
set(CPACK_COMPONENT_TRAY_DEPENDS daemon)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENTS_ALL daemon)
if(KORVEL_BUILD_GUI)
    list(APPEND CPACK_COMPONENTS_ALL tray)
endif()
foreach(component daemon tray)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component})
    install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
include(CPack)
