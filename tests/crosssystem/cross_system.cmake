# Data written by one system's build is listed, searched and changed by the
# other's: the Linux and the Windows build of cross_system_data take turns on
# one data folder, in both orders. CTest runs it in the Linux build:
#   cmake -DLINUX_TOOL=… -DWINDOWS_TOOL=… -DWINEPREFIX=… -DWORK=… -P cross_system.cmake
# Without the Windows build or Wine it is skipped, loudly; with
# ORV_WINDOWS_TESTS set (make windows-test asks for the Windows build) their
# absence fails it.
find_program(WINE NAMES wine64 wine PATHS /usr/lib/wine)
set(missing "")
if(NOT WINE)
  set(missing "Wine (wine64)")
elseif(NOT EXISTS "${WINDOWS_TOOL}")
  set(missing "the Windows build's ${WINDOWS_TOOL} (make windows)")
endif()
if(missing)
  if(DEFINED ENV{ORV_WINDOWS_TESTS})
    message(FATAL_ERROR "cross-system data test: ${missing} is missing")
  endif()
  message("SKIPPED: cross-system data test: ${missing} is missing")
  return()
endif()

set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} "-all")

# Runs `step` of the tool of `system` in the data folder `dir`, named "."
# on both systems, with the systems that follow.
function(run system step dir)
  if(system STREQUAL "windows")
    set(command ${WINE} ${WINDOWS_TOOL})
  else()
    set(command ${LINUX_TOOL})
  endif()
  execute_process(COMMAND ${command} ${step} . ${ARGN} WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cross-system data test: ${step} by the ${system} build failed (${result})")
  endif()
  message(STATUS "${step} by the ${system} build: ok")
endfunction()

foreach(order "linux;windows" "windows;linux")
  list(GET order 0 writer)
  list(GET order 1 reader)
  set(dir ${WORK}/written-by-${writer})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  run(${writer} write ${dir} ${writer})
  run(${reader} change ${dir} ${writer} ${reader})
  run(${writer} verify ${dir} ${writer} ${reader})
endforeach()
