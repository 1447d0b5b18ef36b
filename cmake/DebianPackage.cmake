# The Debian package kt4initenv, made with CPack from the native build (cpack -G DEB; the whole
# run is scripts/package): envadm in /usr/bin, the libraries in the multiarch folder with their
# SONAMEs, headers and CMake package, the data in /usr/share/kt4initenv, the manual page and the
# bash completion. Every object is stripped; the run paths are relative to the objects ($ORIGIN),
# so the unpacked tree runs in any prefix.

# The package's own documents: its copyright and its changelog (compressed, as Debian wants).
find_program(KT4_GZIP gzip REQUIRED)
set(KT4_DEB_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/kt4initenv)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog
               @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${KT4_GZIP} -9 -n -c changelog > changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
  COMMENT "Compressing the package's changelog")
add_custom_target(kt4_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${KT4_DEB_DOCDIR})
# What lintian is told about the package's chosen shape (one package, see the file).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kt4initenv)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kt4initenv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KT4INITENV")
set(CPACK_PACKAGE_CONTACT "KT4INITENV maintainers <maintainers@kt4initenv.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "environment administration library and tool of the suite")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KT4INITENV creates the registry part of the suite's environments from an\n"
    "installation's registry descriptor file, gives them their desktop and\n"
    "start-menu shortcuts, removes both again, and reads and changes single\n"
    "variables of environment files. On Linux the registry is an SQLite database\n"
    "per scope and the shell folders are plain folders.\n"
    ".\n"
    "This package holds the administration tool envadm, the libraries\n"
    "libKT4INITENV and libKT4GROUP with their headers and CMake package, the\n"
    "message catalogs and the product-line file.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies (libsqlite3, libstdc++, libc) from what the objects link to; a shlibs file and
# the ldconfig trigger for the two libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# libc's ldconfig trigger refreshes the loader's cache after an installation or a removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
