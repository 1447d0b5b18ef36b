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
set(installed "Text of the installed copy.")
set(default "The arguments are not correct. Check your command line.")

# Runs the display program with the libraries of folder libs (ELF: the program's run path names the
# build tree; LD_LIBRARY_PATH goes before it) and checks which catalog text it printed.
function(expect_text libs expected unexpected what)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${libs}" "${log}"
                          "${PROGRAM}" VELAdministration 8
                  OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installed-catalog: ${what}: the program failed (${status}): ${output}")
  endif()
  string(FIND "${output}" "${expected}" at)
  string(FIND "${output}" "${unexpected}" wrong)
  if(at EQUAL -1 OR NOT wrong EQUAL -1)
    message(FATAL_ERROR "installed-catalog: ${what}: expected \"${expected}\":\n${output}")
  endif()
  message(STATUS "installed-catalog: ${what}")
endfunction()

# Moves the installed libraries from one folder of the prefix to another.
function(move_libraries from to)
  if(from STREQUAL to)
    return()
  endif()
  file(GLOB libraries "${PREFIX}/${from}/libKT4*")
  file(MAKE_DIRECTORY "${PREFIX}/${to}")
  foreach(library IN LISTS libraries)
    get_filename_component(name "${library}" NAME)
    file(RENAME "${library}" "${PREFIX}/${to}/${name}")
  endforeach()
endfunction()

if(FORMAT STREQUAL "elf")
  # The data is share/kt4initenv beside the library folder, or beside lib/ when the libraries are in
  # a multiarch folder below it (Debian's lib/x86_64-linux-gnu): both layouts find it; a copy
  # anywhere else does not take the data of a prefix further up.
  set(layouts "${LIBDIR}" lib lib/x86_64-linux-gnu)
  list(REMOVE_DUPLICATES layouts)
  set(current "${LIBDIR}")
  foreach(layout IN LISTS layouts)
    move_libraries("${current}" "${layout}")
    set(current "${layout}")
    expect_text("${PREFIX}/${layout}" "${installed}" "${default}" "libraries in ${layout}")
  endforeach()
  move_libraries("${current}" "opt/kt4/libs")
  expect_text("${PREFIX}/opt/kt4/libs" "${default}" "${installed}"
              "libraries in opt/kt4/libs, without data of their own")
else()
  # Windows loads the DLLs from the program's own folder first.
  get_filename_component(name "${PROGRAM}" NAME)
  file(COPY "${PROGRAM}" DESTINATION "${PREFIX}/bin")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "${log}" ${EMULATOR} "${PREFIX}/bin/${name}"
                          VELAdministration 8
                  OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installed-catalog: the program failed (${status}): ${output}")
  endif()
  string(FIND "${output}" "${installed}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "installed-catalog: the installed copy did not use its own catalog:\n${output}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed-catalog: the installed copy reads ${catalog}")
