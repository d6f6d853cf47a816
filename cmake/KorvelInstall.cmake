# What `cmake --install` puts where, in two components that are also the two Debian
# packages debian/ builds:
#   daemon  korvel-monitord, korvel-status, korvel-sim, the systemd unit, the udev rule, the
#           system bus's and polkit's policies and the man pages; nothing of Qt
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

install(TARGETS korvel-monitord korvel-status korvel-sim
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT daemon)
install(FILES ${CMAKE_BINARY_DIR}/korvel-monitord.service
        DESTINATION ${KORVEL_UNIT_DIR} COMPONENT daemon)
install(FILES packaging/70-korvel-module.rules
        DESTINATION ${KORVEL_UDEV_RULES_DIR} COMPONENT daemon)
# The system bus: who may own the service's name, its interface, and polkit's actions.
install(FILES packaging/org.korvel_monitor.Monitor1.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d COMPONENT daemon)
install(FILES bus/org.korvel_monitor.Monitor1.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces COMPONENT daemon)
install(FILES packaging/org.korvel_monitor.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions COMPONENT daemon)
# The administrator's configuration: a conffile, every key commented out.
install(FILES packaging/korvel-monitord.conf
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/korvel-monitor COMPONENT daemon)
install(FILES packaging/man/korvel-monitord.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT daemon)
install(FILES packaging/man/korvel-monitord.conf.5
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT daemon)
install(FILES packaging/man/korvel-status.1 packaging/man/korvel-sim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT daemon)

if(KORVEL_BUILD_GUI)
    install(TARGETS korvel-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tray)
    install(FILES packaging/man/korvel-monitor.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tray)
    install(FILES packaging/korvel-monitor.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tray)
    install(FILES packaging/korvel-monitor-autostart.desktop
            DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart
            RENAME korvel-monitor.desktop COMPONENT tray)
    install(DIRECTORY packaging/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT tray)
endif()
