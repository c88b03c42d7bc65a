# The template dialogs: the editor, the templates dialog, the picker and the
# small dialogs around them, on real database files in per-test folders.
horalis_ui_test(horalis_console_ui_template_tests integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/TemplateDialogsTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/TemplatesEditorTest.cpp
  LIBS horalis_db_test_support horalis_test_support)

# A template edited in the dialog reaches the agent: real HoraSrv on the
# dialog's database, real HoraCli with a session of its own.
horalis_ui_test(horalis_console_ui_template_e2e_tests e2e
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/TemplateEndToEndTest.cpp
  LIBS horalis_agent_fixture horalis_test_support)
