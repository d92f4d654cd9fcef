# SPDX-License-Identifier: GPL-3.0-or-later
# Tests of what the build installs and of the files a packager and a desktop read.

if(QUARVEL_GUI)
    # `cmake --install` into a scratch prefix puts every file in place.
    add_test(NAME DesktopInstall
        COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DAPP_ID=${QUARVEL_APP_ID}
            -DPREFIX=${CMAKE_BINARY_DIR}/desktop-install-test
            -P ${PROJECT_SOURCE_DIR}/cmake/InstallTest.cmake)

    # `make run` on a machine without a display publishes the demo with the batch mode.
    add_test(NAME RunDemoWithoutDisplay
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/RunDemoTest.sh
            ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/run-demo-test)
    set_tests_properties(RunDemoWithoutDisplay PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# The metadata a packager's tools read: AppStream, the desktop entry, the manual page, the
# version in debian/changelog, the Flatpak manifest. Each check is skipped (77) where its
# tool is missing.
add_test(NAME PackageMetadata
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/PackageMetadataTest.sh
        ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} "${QUARVEL_METAINFO}")
set_tests_properties(PackageMetadata PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# The program that `make` and `cmake --install` give is hardened as the package's is. Only
# optimised builds have FORTIFY, and the sanitizer and fuzzing builds go without it.
find_program(QUARVEL_HARDENING_CHECK hardening-check)
if(QUARVEL_HARDENING_CHECK AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"
   AND NOT QUARVEL_SANITIZE AND NOT QUARVEL_TSAN AND NOT QUARVEL_FUZZ)
    add_test(NAME HardenedProgram
        COMMAND ${QUARVEL_HARDENING_CHECK} --nocfprotection $<TARGET_FILE:quarvel31>)
endif()
