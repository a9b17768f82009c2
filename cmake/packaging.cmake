# Installing the terminal program and its Debian package (Linux builds).
# `cmake --install` puts in place the program, its manual page, its bash
# completion, and the README with the copyright file; nothing else (no test,
# benchmark or sample tool). CPack's DEB generator (scripts/make-deb.sh) packs
# the same files for /usr, with the Debian changelog beside the README.

include(GNUInstallDirs)
set(TESSARY_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessary-upgrade)

# ---- The manual page: docs/tessary-upgrade.1.in with the version and the
# support address filled in, compressed as man and Debian keep manual pages
# (gzip -n: no name or time stamp inside, so the same page gives the same
# bytes). tests/app/tessary_upgrade_manual_test.py compares it with --help.
set(TESSARY_MANUAL_PAGE ${PROJECT_BINARY_DIR}/man/tessary-upgrade.1)
configure_file(docs/tessary-upgrade.1.in ${TESSARY_MANUAL_PAGE} @ONLY)
add_custom_command(OUTPUT ${TESSARY_MANUAL_PAGE}.gz
  COMMAND gzip -9nkf ${TESSARY_MANUAL_PAGE}
  DEPENDS ${TESSARY_MANUAL_PAGE}
  COMMENT "Compressing the manual page")
add_custom_target(manual-page ALL DEPENDS ${TESSARY_MANUAL_PAGE}.gz)
# Whatever builds the program makes the page it installs with it.
add_dependencies(tessary-upgrade manual-page)

# ---- The Debian changelog, packaging/changelog: its latest entry must be
# this version (a version bump without its entry stops here), and it is
# compressed as Debian keeps it. Only the package carries it (the component
# "debian", left out of a plain `cmake --install`).
file(STRINGS packaging/changelog TESSARY_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT TESSARY_CHANGELOG_TOP MATCHES "^tessary-upgrade \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the latest entry is not version ${PROJECT_VERSION} "
                      "(it reads \"${TESSARY_CHANGELOG_TOP}\")")
endif()
configure_file(packaging/changelog ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(debian-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)

install(TARGETS tessary-upgrade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TESSARY_MANUAL_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/copyright DESTINATION ${TESSARY_DOC_DIR})
install(FILES packaging/bash-completion/tessary-upgrade
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${TESSARY_DOC_DIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

# ---- The Debian package: one package, tessary-upgrade_<version>_<arch>.deb,
# its dependencies computed by dpkg-shlibdeps, the program stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessary-upgrade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessary upgrade developers <${TESSARY_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Tessary 2.0 notebooks into Tessary 3.0 libraries")
# One string (a list would join its lines with ";"); CPack indents it as a
# control file's extended description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tessary-upgrade converts the Tessary 2.0 notebook of a Palm desktop user\n"
  "(DBF tables with DBT memo files) into a Tessary 3.0 library, a folder of\n"
  "text files, and registers it in datasource.ini so that Tessary 3 finds it.\n"
  "With several Palm users it converts one after another, asking on the\n"
  "terminal or told by its options.\n"
  "\n"
  "The 2.0 tables are backed up before their page maps are repaired, the new\n"
  "library is read back and compared with the 2.0 data before it takes its\n"
  "place, and a library it replaces is kept until the new one is registered.\n"
  "A survey shows first what a conversion would do, changing nothing, and a\n"
  "damaged notebook can be converted as far as it can be read.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package of everything installed, the changelog included: both
# components, grouped into one.
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
