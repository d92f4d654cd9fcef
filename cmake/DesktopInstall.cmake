# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop integration: the help page beside the program in the build folder, and what
# `cmake --install` puts in place for the desktop: the .desktop entry, the icons of the
# program and of ".wu" session files, their MIME type, the AppStream metainfo and the help
# page.

# The AppStream id, also the Flatpak application's id.
set(QUARVEL_APP_ID org.example.quarvel.quarvel31)
set(QUARVEL_HOMEPAGE https://quarvel.example.org)

# The program looks for its help page in its own folder first, so a program run from the
# build folder finds it there. configure_file writes it again whenever it changes.
set(QUARVEL_HELP_PAGE ${CMAKE_BINARY_DIR}/quarvel31.html)
configure_file(${PROJECT_SOURCE_DIR}/res/help/quarvel31.html ${QUARVEL_HELP_PAGE} @ONLY)
set(QUARVEL_METAINFO ${CMAKE_BINARY_DIR}/${QUARVEL_APP_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/res/quarvel31.metainfo.xml.in ${QUARVEL_METAINFO} @ONLY)

install(FILES ${QUARVEL_HELP_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/quarvel31)
install(FILES ${PROJECT_SOURCE_DIR}/res/quarvel31.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUARVEL_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# hicolor/scalable and hicolor/NxN, each with apps/quarvel31 and the session file's icon in
# mimetypes. The MIME type and its icon carry the application's id in their names, as
# Flatpak exports only such files to the desktop.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons PATTERN mimetypes EXCLUDE)
set(QUARVEL_SESSION_ICON ${QUARVEL_APP_ID}.application-x-quarvel-session)
foreach(size scalable 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256)
    set(ext png)
    if(size STREQUAL scalable)
        set(ext svg)
    endif()
    install(FILES
        ${PROJECT_SOURCE_DIR}/res/icons/hicolor/${size}/mimetypes/application-x-quarvel-session.${ext}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/mimetypes
        RENAME ${QUARVEL_SESSION_ICON}.${ext})
endforeach()
set(QUARVEL_MIME_FILE ${CMAKE_BINARY_DIR}/${QUARVEL_APP_ID}.xml)
configure_file(${PROJECT_SOURCE_DIR}/res/quarvel31-mime.xml.in ${QUARVEL_MIME_FILE} @ONLY)
install(FILES ${QUARVEL_MIME_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# Refresh the desktop's MIME and application caches of the prefix we install into, so a
# file manager knows ".wu" files at once. A DESTDIR install (a package being staged) leaves
# that to the package manager.
install(CODE "set(QUARVEL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
    if("$ENV{DESTDIR}" STREQUAL "")
        if(IS_ABSOLUTE "${QUARVEL_DATADIR}")
            set(datadir "${QUARVEL_DATADIR}")
        else()
            set(datadir "${CMAKE_INSTALL_PREFIX}/${QUARVEL_DATADIR}")
        endif()
        find_program(QUARVEL_UPDATE_MIME update-mime-database)
        if(QUARVEL_UPDATE_MIME)
            message(STATUS "Updating the MIME database in ${datadir}/mime")
            execute_process(COMMAND "${QUARVEL_UPDATE_MIME}" "${datadir}/mime")
        endif()
        find_program(QUARVEL_UPDATE_DESKTOP update-desktop-database)
        if(QUARVEL_UPDATE_DESKTOP)
            message(STATUS "Updating the application database in ${datadir}/applications")
            execute_process(COMMAND "${QUARVEL_UPDATE_DESKTOP}" "${datadir}/applications")
        endif()
    endif()
]])
