# horalis_executable(NAME SOURCES...): every program we ship carries the
# version note, so FileVersionText can read it without running the program.
set(HORALIS_VERSION_NOTE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/VersionNote.c.in)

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
  horalis_version_note_target()
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:horalis_version_note>)
endfunction()
