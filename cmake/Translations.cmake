# SPDX-License-Identifier: GPL-3.0-or-later
# The window's translations. `cmake --build BUILD --target translations-template` writes
# BUILD/translations/quarvel31.ts, the template of every text of the window (ui/ and app/,
# through tr()), with Qt's lupdate. Each translations/quarvel31_LANG.ts of the tree is
# compiled with lrelease into BUILD/translations/, where the program finds it beside
# itself, and installed with any ready .qm of translations/ into share/quarvel31/translations.
# Without Qt's language tools the program builds as ever, in the source language.
include(GNUInstallDirs)
find_program(QUARVEL_LUPDATE NAMES lupdate-qt6 lupdate
    HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} /usr/lib/qt6/bin)
find_program(QUARVEL_LRELEASE NAMES lrelease-qt6 lrelease
    HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} /usr/lib/qt6/bin)

set(QUARVEL_TRANSLATIONS_DIR ${CMAKE_BINARY_DIR}/translations)
set(QUARVEL_TRANSLATED_SOURCES ${PROJECT_SOURCE_DIR}/ui ${PROJECT_SOURCE_DIR}/app)

if(QUARVEL_LUPDATE)
    add_custom_target(translations-template
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARVEL_TRANSLATIONS_DIR}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${QUARVEL_TRANSLATIONS_DIR}/quarvel31.ts
        COMMAND ${QUARVEL_LUPDATE} -silent -locations relative -I ${PROJECT_SOURCE_DIR}
                ${QUARVEL_TRANSLATED_SOURCES} -ts ${QUARVEL_TRANSLATIONS_DIR}/quarvel31.ts
        COMMENT "The translation template, translations/quarvel31.ts"
        VERBATIM)
endif()

file(GLOB QUARVEL_TS_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/translations/quarvel31_*.ts)
file(GLOB QUARVEL_QM_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/translations/quarvel31_*.qm)
set(QUARVEL_BUILT_QM)
if(QUARVEL_LRELEASE)
    foreach(ts ${QUARVEL_TS_FILES})
        get_filename_component(name ${ts} NAME_WE)
        set(qm ${QUARVEL_TRANSLATIONS_DIR}/${name}.qm)
        add_custom_command(OUTPUT ${qm}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARVEL_TRANSLATIONS_DIR}
            COMMAND ${QUARVEL_LRELEASE} -silent ${ts} -qm ${qm}
            DEPENDS ${ts} VERBATIM)
        list(APPEND QUARVEL_BUILT_QM ${qm})
    endforeach()
elseif(QUARVEL_TS_FILES)
    message(WARNING "lrelease not found: the translations in translations/ are not built")
endif()
foreach(qm ${QUARVEL_QM_FILES})
    get_filename_component(name ${qm} NAME)
    configure_file(${qm} ${QUARVEL_TRANSLATIONS_DIR}/${name} COPYONLY)
endforeach()
add_custom_target(translations ALL DEPENDS ${QUARVEL_BUILT_QM})
if(QUARVEL_BUILT_QM OR QUARVEL_QM_FILES)
    install(FILES ${QUARVEL_BUILT_QM} ${QUARVEL_QM_FILES}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quarvel31/translations)
endif()

# For the window's tests: every text of the template "translated" into itself between
# marks, so that a test can find any text on the screen that bypassed tr().
if(QUARVEL_LUPDATE AND QUARVEL_LRELEASE AND BUILD_TESTING)
    set(QUARVEL_PSEUDO_QM ${CMAKE_BINARY_DIR}/pseudo/quarvel31_pseudo.qm)
    file(GLOB_RECURSE QUARVEL_TRANSLATED_FILES CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/ui/*.cpp ${PROJECT_SOURCE_DIR}/ui/*.h
        ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h)
    add_custom_command(OUTPUT ${QUARVEL_PSEUDO_QM}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/pseudo
        COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/pseudo/quarvel31.ts
        COMMAND ${QUARVEL_LUPDATE} -silent -locations none -I ${PROJECT_SOURCE_DIR}
                ${QUARVEL_TRANSLATED_SOURCES} -ts ${CMAKE_BINARY_DIR}/pseudo/quarvel31.ts
        COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/pseudo-translate.py
                ${CMAKE_BINARY_DIR}/pseudo/quarvel31.ts ${CMAKE_BINARY_DIR}/pseudo/pseudo.ts
        COMMAND ${QUARVEL_LRELEASE} -silent ${CMAKE_BINARY_DIR}/pseudo/pseudo.ts
                -qm ${QUARVEL_PSEUDO_QM}
        DEPENDS ${QUARVEL_TRANSLATED_FILES} ${PROJECT_SOURCE_DIR}/scripts/pseudo-translate.py
        VERBATIM)
    add_custom_target(pseudo-translation DEPENDS ${QUARVEL_PSEUDO_QM})
endif()
