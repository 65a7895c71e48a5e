# tavelmor-show, run as a mail reader runs it: its plain and HTML renderings
# checked against the parts that tavelmor-filter writes for the same body,
# its command line, its input and its output. The run under a real reader
# (neomutt) is scripts/checks/50-show-reader.sh.
if(TARGET tavelmor-show AND TARGET tavelmor-filter)
  add_executable(show_tests ${CMAKE_CURRENT_LIST_DIR}/show_test.cpp)
  target_link_libraries(show_tests PRIVATE GTest::gtest_main)
  target_include_directories(show_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e)
  target_compile_definitions(show_tests PRIVATE
    TAVELMOR_BIN="$<TARGET_FILE:tavelmor>"
    TAVELMOR_FILTER_BIN="$<TARGET_FILE:tavelmor-filter>"
    TAVELMOR_SHOW_BIN="$<TARGET_FILE:tavelmor-show>"
    FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  add_dependencies(show_tests tavelmor tavelmor-filter tavelmor-show)
  gtest_discover_tests(show_tests DISCOVERY_TIMEOUT 60)
endif()
