# Checks that the Windows libraries do not import shell32 or ole32: the core loads them where a
# shell folder, COM or a shell link is first needed, so that starting a program that needs none
# (envadm -h) does not load them (and what they load in turn).
#
#   cmake -DLIBRARIES=<dll;dll...> -DLISTER=<objdump> -P imports-check.cmake

foreach(var LIBRARIES LISTER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "imports-check: ${var} is not set")
  endif()
endforeach()

set(failed)
foreach(library IN LISTS LIBRARIES)
  if(NOT EXISTS "${library}")
    message(FATAL_ERROR "imports-check: ${library} does not exist")
  endif()
  execute_process(COMMAND "${LISTER}" -p "${library}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "imports-check: ${LISTER} failed (${status}) on ${library}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${listing}")
  if(NOT imports)
    message(FATAL_ERROR "imports-check: no import table read from ${library}")
  endif()
  foreach(entry IN LISTS imports)
    string(TOLOWER "${entry}" lower)
    if(lower MATCHES "dll name: (shell32|ole32)\\.dll")
      list(APPEND failed "${library} imports ${CMAKE_MATCH_1}.dll")
    endif()
  endforeach()
endforeach()
if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "imports-check:\n  ${text}")
endif()
message(STATUS "imports-check: no static import of shell32 or ole32")
