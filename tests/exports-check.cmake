# Checks the exports of the library: the plain entry points are there by their undecorated names,
# and no library-internal helper leaves the library.
#
#   cmake -DLIBRARY=<libKT4INITENV.so | KT4INITENV.dll> -DFORMAT=<elf|pe> -DLISTER=<nm | objdump>
#         -DDEMANGLER=<c++filt> -P exports-check.cmake
#
# ELF: the defined dynamic symbols (nm -D --defined-only). PE: the export table (objdump -p).

foreach(var LIBRARY FORMAT LISTER DEMANGLER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "exports-check: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "exports-check: ${LIBRARY} does not exist")
endif()

set(names)
if(FORMAT STREQUAL "elf")
  execute_process(COMMAND "${LISTER}" -D --defined-only "${LIBRARY}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "exports-check: ${LISTER} failed (${status})")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
elseif(FORMAT STREQUAL "pe")
  execute_process(COMMAND "${LISTER}" -p "${LIBRARY}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "exports-check: ${LISTER} failed (${status})")
  endif()
  # The names follow "[Ordinal/Name Pointer] Table" as "[   n] name" (newer binutils put the
  # ordinal and hint between the two), up to the next blank line.
  string(FIND "${listing}" "[Ordinal/Name Pointer] Table" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "exports-check: no export table in ${LIBRARY}")
  endif()
  string(SUBSTRING "${listing}" ${start} -1 table)
  string(REPLACE "\n" ";" lines "${table}")
  list(REMOVE_AT lines 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t\r]*$")
      break()
    endif()
    if(line MATCHES "\\[ *[0-9]+\\] (.*)$")
      string(STRIP "${CMAKE_MATCH_1}" rest)
      string(REGEX REPLACE "^.* " "" name "${rest}")
      list(APPEND names "${name}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "exports-check: FORMAT must be elf or pe")
endif()

list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "exports-check: no exported names found in ${LIBRARY}")
endif()

set(failures "")
foreach(required VELReadVELEnv VELReadVELEnvExp VELFreeVELEnvValue VELChVELEnv
                 MORVANE_PXA2_INTERNAL_KT4INITENV)
  list(FIND names "${required}" at)
  if(at EQUAL -1)
    string(APPEND failures "  missing plain export: ${required}\n")
  endif()
endforeach()

# Demangle all names at once, one a line, to look for the internal helpers by their C++ names.
string(REPLACE ";" "\n" joined "${names}")
set(namesFile "${CMAKE_CURRENT_BINARY_DIR}/exports-check-names.txt")
file(WRITE "${namesFile}" "${joined}\n")
execute_process(COMMAND "${DEMANGLER}" INPUT_FILE "${namesFile}" OUTPUT_VARIABLE demangled
                RESULT_VARIABLE status)
file(REMOVE "${namesFile}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exports-check: ${DEMANGLER} failed (${status})")
endif()
string(REPLACE "\n" ";" demangledNames "${demangled}")
set(internal LogMessage ReportAdmMessage ReportPlainText FormatText DevTrace AdmMessageVariables
             ReadVariable Refusal WithUnderscores)
foreach(name IN LISTS demangledNames)
  foreach(helper IN LISTS internal)
    if(name MATCHES "(^|[ :*&(])${helper}([(<]|$)")
      string(APPEND failures "  internal helper exported: ${name}\n")
    endif()
  endforeach()
  if(name MATCHES "anonymous namespace")
    string(APPEND failures "  internal helper exported: ${name}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "exports-check of ${LIBRARY}:\n${failures}")
endif()
message(STATUS "exports-check: ${count} exports of ${LIBRARY}, the plain entry points among them, "
               "no internal helper")
