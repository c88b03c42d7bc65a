# What a person reads besides the programs' windows and logs, each with its
# install rule: manual pages (packaging/man), the bash completion of
# horalis-admin (packaging/completion), the catalogues of the terminal texts
# (po). Included from the top level after the programs' folders.
add_subdirectory(${CMAKE_SOURCE_DIR}/packaging/man ${CMAKE_BINARY_DIR}/packaging/man)
add_subdirectory(${CMAKE_SOURCE_DIR}/packaging/completion ${CMAKE_BINARY_DIR}/packaging/completion)
add_subdirectory(${CMAKE_SOURCE_DIR}/po ${CMAKE_BINARY_DIR}/po)
