horalis_ui_test(horalis_console_ui_timegrid_tests unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/TimeGridTest.cpp)
