# Checks that an installed copy of the libraries finds the catalogs installed beside it, not those
# of the build tree: installs into a fresh prefix, changes one text of the installed catalog, and
# runs the display program against the installed libraries.
#
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -DLIBDIR=<lib> -DPROGRAM=<displayerror>
#         -DFORMAT=<elf|pe> [-DEMULATOR=<wine-run>] -P installed-catalog.cmake

foreach(var BUILD_DIR PREFIX LIBDIR PROGRAM FORMAT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "installed-catalog: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed-catalog: the installation failed (${status})")
endif()

set(catalog "${PREFIX}/share/kt4initenv/catalogs/VELAdministration.msg")
if(NOT EXISTS "${catalog}")
  message(FATAL_ERROR "installed-catalog: ${catalog} was not installed")
endif()
file(READ "${catalog}" text)
set(shipped "BadOptions.Text=The arguments are not correct. Check your command line.")
string(FIND "${text}" "${shipped}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "installed-catalog: the installed catalog lacks \"${shipped}\"")
endif()
string(REPLACE "${shipped}" "BadOptions.Text=Text of the installed copy." text "${text}")
file(WRITE "${catalog}" "${text}")

set(log "VELLogPath=${PREFIX}/log")
if(FORMAT STREQUAL "elf")
  # The program's run path names the build tree; LD_LIBRARY_PATH goes before it.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${PREFIX}/${LIBDIR}" "${log}"
                          "${PROGRAM}" VELAdministration 8
                  OUTPUT_VARIABLE output RESULT_VARIABLE status)
else()
  # Windows loads the DLLs from the program's own folder first.
  get_filename_component(name "${PROGRAM}" NAME)
  file(COPY "${PROGRAM}" DESTINATION "${PREFIX}/bin")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "${log}" ${EMULATOR} "${PREFIX}/bin/${name}"
                          VELAdministration 8
                  OUTPUT_VARIABLE output RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed-catalog: the program failed (${status}): ${output}")
endif()
string(FIND "${output}" "Text of the installed copy." at)
if(at EQUAL -1)
  message(FATAL_ERROR "installed-catalog: the installed copy did not use its own catalog:\n${output}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed-catalog: the installed copy reads ${catalog}")
