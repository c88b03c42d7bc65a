# The main window's rules without a database (search, single instance), and
# the window itself against a real database and a real agent process.
horalis_ui_test(horalis_console_ui_main_rules_tests unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/GridSearchTest.cpp
  LIBS horalis_test_support)
horalis_ui_test(horalis_console_ui_main_window_tests integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MainWindowTest.cpp
  LIBS horalis_console_network_test_support horalis_db_test_support horalis_test_support)
add_dependencies(horalis_console_ui_main_window_tests HoraCli horalis-admin)
# Installing over SSH from the window: PCs in network namespaces (root only;
# skipped otherwise). A binary of its own: it lives in its own network.
horalis_ui_test(horalis_console_ui_main_ssh_tests integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MainWindowSshTest.cpp
  LIBS horalis_console_network_test_support horalis_db_test_support horalis_test_support)
add_dependencies(horalis_console_ui_main_ssh_tests HoraCli)
