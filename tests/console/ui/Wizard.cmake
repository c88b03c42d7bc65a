# The setup wizard against a real database and manager; the prepared
# settings files are read back with the agent's and the server's readers.
horalis_ui_test(horalis_console_ui_wizard_tests integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/WizardTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/WizardServicesTest.cpp
  LIBS horalis_db_test_support horalis_test_support horalis_client horalis_server)
