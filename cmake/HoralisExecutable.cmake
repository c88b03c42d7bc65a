# horalis_executable(NAME SOURCES...): every program we ship carries its
# four-part version, so FileVersionText can read it without running the
# program: an ELF note on Linux, the version resource on Windows.
set(HORALIS_VERSION_NOTE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/VersionNote.c.in)
set(HORALIS_VERSION_RESOURCE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.rc.in)

function(horalis_version_note_target)
  if(TARGET horalis_version_note)
    return()
  endif()
  set(VERSION_MAJOR ${HORALIS_VERSION_MAJOR})
  set(VERSION_MINOR ${HORALIS_VERSION_MINOR})
  set(VERSION_RELEASE ${HORALIS_VERSION_RELEASE})
  set(VERSION_BUILD ${HORALIS_VERSION_BUILD})
  configure_file(${HORALIS_VERSION_NOTE_SOURCE} ${CMAKE_BINARY_DIR}/generated/VersionNote.c @ONLY)
  add_library(horalis_version_note OBJECT ${CMAKE_BINARY_DIR}/generated/VersionNote.c)
endfunction()

function(horalis_executable name)
  if(WIN32)
    set(VERSION_MAJOR ${HORALIS_VERSION_MAJOR})
    set(VERSION_MINOR ${HORALIS_VERSION_MINOR})
    set(VERSION_RELEASE ${HORALIS_VERSION_RELEASE})
    set(VERSION_BUILD ${HORALIS_VERSION_BUILD})
    set(VERSION_NAME ${name})
    configure_file(${HORALIS_VERSION_RESOURCE_SOURCE}
      ${CMAKE_BINARY_DIR}/generated/${name}.rc @ONLY)
    add_executable(${name} ${ARGN} ${CMAKE_BINARY_DIR}/generated/${name}.rc)
    return()
  endif()
  horalis_version_note_target()
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:horalis_version_note>)
endfunction()
