# The option tree, the small dialogs, the one-time information and the window
# placement: on the offscreen platform, with files in per-test folders.
horalis_ui_test(horalis_console_ui_dialogs_tests unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionTreeTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SmallDialogsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OneTimeInfoTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowPlacementTest.cpp
  LIBS horalis_test_support)

# The password prompt and the manual entry against the console's real
# password store and user list on a database file of their own.
horalis_ui_test(horalis_console_ui_dialogs_db_tests integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SmallDialogsDatabaseTest.cpp
  LIBS horalis_db_test_support horalis_test_support)
