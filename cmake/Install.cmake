# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts in place: the program, its manual page and bash completion,
# and with the window its desktop files (DesktopInstall.cmake).
include(GNUInstallDirs)

install(TARGETS quarvel31 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(QUARVEL_GUI)
    install(TARGETS quarvel31-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quarvel31)
endif()

# The manual page carries the version and the release date of the newest NEWS entry.
include(${CMAKE_CURRENT_LIST_DIR}/News.cmake)
quarvel_read_news(${PROJECT_SOURCE_DIR}/NEWS QUARVEL_NEWS_VERSION QUARVEL_NEWS_DATE
    QUARVEL_RELEASES_XML)
if(NOT QUARVEL_NEWS_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "NEWS begins with version ${QUARVEL_NEWS_VERSION}, project() says "
        "${PROJECT_VERSION}: add the new version's entry to NEWS")
endif()
configure_file(${PROJECT_SOURCE_DIR}/res/quarvel31.1.in ${CMAKE_BINARY_DIR}/quarvel31.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quarvel31.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/res/completion/quarvel31
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(QUARVEL_GUI)
    include(${CMAKE_CURRENT_LIST_DIR}/DesktopInstall.cmake)
endif()
