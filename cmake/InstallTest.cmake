# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into PREFIX and checks that the program, its manual page, its bash
# completion and its desktop files are in place, byte for byte, and that the desktop tools
# accept them.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DAPP_ID=... -DPREFIX=... -P InstallTest.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR SOURCE_DIR APP_ID PREFIX)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
set(ENV{DESTDIR} "")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(failures "")
macro(expect_copy source installed)
    if(NOT EXISTS "${PREFIX}/${installed}")
        string(APPEND failures "missing: ${installed}\n")
    else()
        file(SHA256 "${source}" want)
        file(SHA256 "${PREFIX}/${installed}" got)
        if(NOT want STREQUAL got)
            string(APPEND failures "differs from ${source}: ${installed}\n")
        endif()
    endif()
endmacro()

expect_copy(${BUILD_DIR}/quarvel31.html share/quarvel31/quarvel31.html)
expect_copy(${SOURCE_DIR}/res/quarvel31.desktop share/applications/quarvel31.desktop)
expect_copy(${BUILD_DIR}/${APP_ID}.metainfo.xml share/metainfo/${APP_ID}.metainfo.xml)
expect_copy(${BUILD_DIR}/${APP_ID}.xml share/mime/packages/${APP_ID}.xml)
expect_copy(${BUILD_DIR}/quarvel31.1 share/man/man1/quarvel31.1)
expect_copy(${SOURCE_DIR}/res/completion/quarvel31
    share/bash-completion/completions/quarvel31)
foreach(size scalable 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256)
    set(ext png)
    if(size STREQUAL scalable)
        set(ext svg)
    endif()
    expect_copy(${SOURCE_DIR}/res/icons/hicolor/${size}/apps/quarvel31.${ext}
        share/icons/hicolor/${size}/apps/quarvel31.${ext})
    expect_copy(
        ${SOURCE_DIR}/res/icons/hicolor/${size}/mimetypes/application-x-quarvel-session.${ext}
        share/icons/hicolor/${size}/mimetypes/${APP_ID}.application-x-quarvel-session.${ext})
endforeach()
# The MIME type names the session icon by the name it is installed under.
file(STRINGS "${PREFIX}/share/mime/packages/${APP_ID}.xml" icon_line
    REGEX "<icon name=\"${APP_ID}\.application-x-quarvel-session\"/>")
if(NOT icon_line)
    string(APPEND failures "the MIME type does not name ${APP_ID}.application-x-quarvel-session\n")
endif()
if(NOT EXISTS "${PREFIX}/bin/quarvel31")
    string(APPEND failures "missing: bin/quarvel31\n")
endif()
# `quarvel31` starts the window's program at ../libexec/quarvel31 from its own folder, and
# that one finds its help page at ../../share/quarvel31 from its own.
if(NOT EXISTS "${PREFIX}/bin/../libexec/quarvel31/quarvel31-desktop")
    string(APPEND failures "missing: libexec/quarvel31/quarvel31-desktop\n")
endif()
if(NOT EXISTS "${PREFIX}/libexec/quarvel31/../../share/quarvel31/quarvel31.html")
    string(APPEND failures "help page not at libexec/quarvel31/../../share/quarvel31\n")
endif()
# The build folder has the help page beside the program.
if(NOT EXISTS "${BUILD_DIR}/quarvel31.html")
    string(APPEND failures "missing in the build folder: quarvel31.html\n")
endif()

# The desktop entry is what a file manager needs to open a ".wu" file with the program.
file(STRINGS "${PREFIX}/share/applications/quarvel31.desktop" entry)
foreach(line "Exec=quarvel31 %f" "Icon=quarvel31" "MimeType=application/x-quarvel-session;"
        "Terminal=false" "StartupNotify=true")
    if(NOT line IN_LIST entry)
        string(APPEND failures "quarvel31.desktop lacks \"${line}\"\n")
    endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/quarvel31.desktop"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
        string(APPEND failures "desktop-file-validate: ${out}\n")
    endif()
endif()

# With the MIME tools present the install step has built the prefix's MIME database: "*.wu"
# maps to the session type, and the program is registered for it.
find_program(UPDATE_MIME update-mime-database)
if(UPDATE_MIME)
    set(globs "${PREFIX}/share/mime/globs2")
    if(NOT EXISTS "${globs}")
        string(APPEND failures "update-mime-database was not run on ${PREFIX}/share/mime\n")
    else()
        file(STRINGS "${globs}" lines REGEX "application/x-quarvel-session:\\*\\.wu$")
        if(NOT lines)
            string(APPEND failures "globs2 does not map *.wu to application/x-quarvel-session\n")
        endif()
    endif()
endif()
find_program(UPDATE_DESKTOP update-desktop-database)
if(UPDATE_DESKTOP)
    set(cache "${PREFIX}/share/applications/mimeinfo.cache")
    if(NOT EXISTS "${cache}")
        string(APPEND failures "update-desktop-database was not run\n")
    else()
        file(STRINGS "${cache}" lines REGEX "^application/x-quarvel-session=.*quarvel31\\.desktop")
        if(NOT lines)
            string(APPEND failures "mimeinfo.cache does not offer quarvel31.desktop for .wu\n")
        endif()
    endif()
endif()

if(failures)
    message(FATAL_ERROR "Desktop install check failed:\n${failures}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "Desktop files installed and checked under ${PREFIX}")
