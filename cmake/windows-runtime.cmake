# Install step of the Windows build: copies beside the programs every DLL that
# they and Qt's plugins import, directly or through another DLL, found by
# reading the import tables with objdump. DLLs that are not in CLIP_RUNTIME_DIRS
# are the system's own. Set by the install code before: CLIP_RUNTIME_DIRS,
# CLIP_OBJDUMP, CLIP_STRIP, CLIP_PROGRAMS, CLIP_PLUGINS (relative to the folder).
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${CLIP_OBJDUMP}")

set(programs)
foreach(p IN LISTS CLIP_PROGRAMS)
  if(EXISTS "${dest}/${p}")
    list(APPEND programs "${dest}/${p}")
  endif()
endforeach()
list(TRANSFORM CLIP_PLUGINS PREPEND "${dest}/" OUTPUT_VARIABLE plugins)

file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${programs}
  LIBRARIES ${plugins}
  DIRECTORIES ${CLIP_RUNTIME_DIRS}
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR system
  PRE_EXCLUDE_REGEXES "^[Aa][Pp][Ii]-[Mm][Ss]-" "^[Ee][Xx][Tt]-[Mm][Ss]-")
# A DLL named like ours but found nowhere would make a program that cannot start.
foreach(dll IN LISTS system)
  if(dll MATCHES "^(Qt6|lib)")
    message(FATAL_ERROR "windows-runtime: ${dll} is imported but not found in ${CLIP_RUNTIME_DIRS}")
  endif()
endforeach()
foreach(dll IN LISTS found)
  get_filename_component(name "${dll}" NAME)
  message(STATUS "Runtime DLL: ${name}")
  file(COPY "${dll}" DESTINATION "${dest}")
  if(CLIP_STRIP)
    execute_process(COMMAND "${CLIP_STRIP}" --strip-unneeded "${dest}/${name}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "windows-runtime: could not strip ${name}")
    endif()
  endif()
endforeach()
foreach(f IN LISTS programs plugins)
  if(CLIP_STRIP)
    execute_process(COMMAND "${CLIP_STRIP}" --strip-unneeded "${f}")
  endif()
endforeach()
