# The scan dialog, the network check window and the "Actions" window against
# a real database and a real agent process.
horalis_ui_test(horalis_console_ui_scan_actions_tests integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ScanProgressTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ActionsWindowTest.cpp
  LIBS horalis_console_network_test_support horalis_db_test_support horalis_test_support)
add_dependencies(horalis_console_ui_scan_actions_tests HoraCli)
