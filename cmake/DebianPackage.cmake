# The Debian packages, made with CPack from the native build (cpack -G DEB; the whole run is
# scripts/package), one a component of the installation, as Debian splits a library:
#   libkt4initenv1      the shared libraries libKT4INITENV.so.1 and libKT4GROUP.so.1 in the
#                       multiarch folder, with their data (catalogs, product lines) in
#                       /usr/share/kt4initenv; a shlibs file, and libc's ldconfig trigger;
#   libkt4initenv-dev   headers, the development links, the CMake package and kt4initenv.pc;
#   kt4initenv          envadm, its manual page, its bash completion and the schema of its
#                       documents;
# and the debug symbols of the first and the last as their -dbgsym packages (.ddeb, found by
# build id). The packaged objects are stripped; the run paths are relative to the objects
# ($ORIGIN), so an unpacked tree runs in any prefix.

# Each package's own documents: the copyright and the changelog (compressed, as Debian wants).
find_program(KT4_GZIP gzip REQUIRED)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog
               @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${KT4_GZIP} -9 -n -c changelog > changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
  COMMENT "Compressing the packages' changelog")
add_custom_target(kt4_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)

set(KT4_DEB_COMPONENTS runtime dev tool)
set(KT4_DEB_PACKAGES libkt4initenv1 libkt4initenv-dev kt4initenv)
foreach(component package IN ZIP_LISTS KT4_DEB_COMPONENTS KT4_DEB_PACKAGES)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KT4_DEB_COMPONENTS})
set(CPACK_PACKAGE_NAME kt4initenv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KT4INITENV")
set(CPACK_PACKAGE_CONTACT "KT4INITENV maintainers <maintainers@kt4initenv.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kt4initenv)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Each package's description: its summary on the first line (CPACK_PACKAGE_DESCRIPTION_SUMMARY
# is left unset, so that CPack puts no other summary before it), the common text, and its own.
set(kt4_about
    "KT4INITENV creates the registry part of the suite's environments from an\n"
    "installation's registry descriptor file, gives them their desktop and\n"
    "start-menu shortcuts, removes both again, and reads and changes single\n"
    "variables of environment files. On Linux the registry is an SQLite database\n"
    "per scope and the shell folders are plain folders.\n"
    "\n")
string(REPLACE ";" "" kt4_about "${kt4_about}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkt4initenv1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "environment administration library of the suite\n${kt4_about}"
    "This package holds the shared libraries libKT4INITENV and libKT4GROUP, the\n"
    "message catalogs and the product-line file.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkt4initenv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "environment administration library of the suite (development files)\n${kt4_about}"
    "This package holds what a tool author builds against: the headers, the\n"
    "development links, the CMake package (find_package(KT4INITENV)) and the\n"
    "pkg-config file kt4initenv.pc.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kt4initenv)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "environment administration tool of the suite\n${kt4_about}"
    "This package holds the administration tool envadm, its manual page, its bash\n"
    "completion and the JSON Schema of the documents it prints.")
foreach(variable CPACK_DEBIAN_RUNTIME_DESCRIPTION CPACK_DEBIAN_DEV_DESCRIPTION
                 CPACK_DEBIAN_TOOL_DESCRIPTION)
  string(REPLACE ";" "" ${variable} "${${variable}}")
endforeach()

# The development files and the tool go with the libraries of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
# The other dependencies (libsqlite3, libstdc++, libc) from what the objects link to; the
# libraries of the build are the ones libKT4INITENV and envadm find, which the dependency above
# covers. A shlibs file for the two libraries (the only package with shared libraries).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# libc's ldconfig trigger refreshes the loader's cache after an installation or a removal of the
# libraries (CPack's own postinst and postrm, which would call ldconfig again, are left out of
# the package after it is built: debian/post-build.cmake).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/post-build.cmake)
# Debug symbols: split off the objects into -dbgsym packages, which strips them.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
