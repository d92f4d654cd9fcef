# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop integration: the help page beside the program in the build folder, and what
# `cmake --install` puts in place for the desktop: the .desktop entry, the icon, the MIME
# type of ".wu" session files and the help page.
include(GNUInstallDirs)

set(QUARVEL_HELP_PAGE ${PROJECT_SOURCE_DIR}/res/help/quarvel31.html)

# The program looks for its help page in its own folder first, so a program run from the
# build folder finds it there. configure_file copies it again whenever it changes.
configure_file(${QUARVEL_HELP_PAGE} ${CMAKE_BINARY_DIR}/quarvel31.html COPYONLY)

install(FILES ${QUARVEL_HELP_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/quarvel31)
install(FILES ${PROJECT_SOURCE_DIR}/res/quarvel31.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/quarvel31.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/res/quarvel31-mime.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME quarvel31.xml)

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

# `cmake --install` into a scratch prefix puts every file in place.
add_test(NAME DesktopInstall
    COMMAND ${CMAKE_COMMAND}
        -DBUILD_DIR=${CMAKE_BINARY_DIR}
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DPREFIX=${CMAKE_BINARY_DIR}/desktop-install-test
        -P ${PROJECT_SOURCE_DIR}/cmake/DesktopInstallTest.cmake)

# `make run` on a machine without a display publishes the demo with the batch mode.
add_test(NAME RunDemoWithoutDisplay
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/RunDemoTest.sh
        ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/run-demo-test)
set_tests_properties(RunDemoWithoutDisplay PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
