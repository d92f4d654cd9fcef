# SPDX-License-Identifier: GPL-3.0-or-later
# Tests of what the build installs, of the files a packager and a desktop read, and that
# the suite leaves the home of whoever runs it alone.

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

# The suite leaves the home of whoever runs it as it was: a listing of the program's folders
# there before the first test, compared after the last.
set(QUARVEL_REAL_HOME_LISTING ${CMAKE_BINARY_DIR}/real-home-before.txt)
add_test(NAME RealHomeBefore
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/RealHomeCheck.sh record ${QUARVEL_REAL_HOME_LISTING})
add_test(NAME RealHomeUnchanged
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/RealHomeCheck.sh compare ${QUARVEL_REAL_HOME_LISTING})
set_tests_properties(RealHomeBefore PROPERTIES FIXTURES_SETUP RealHome)
set_tests_properties(RealHomeUnchanged PROPERTIES FIXTURES_CLEANUP RealHome)
set_tests_properties(PackageMetadata PROPERTIES FIXTURES_REQUIRED RealHome)
if(QUARVEL_GUI)
    set_tests_properties(DesktopInstall RunDemoWithoutDisplay PROPERTIES FIXTURES_REQUIRED RealHome)
endif()

# The bash completion offers what each option takes.
add_test(NAME BashCompletion
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/CompletionTest.sh
        ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/completion-test)
set_tests_properties(BashCompletion PROPERTIES FIXTURES_REQUIRED RealHome TIMEOUT 60)
