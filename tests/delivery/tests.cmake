# tavelmor-filter, run as a delivery agent runs it: message on standard input,
# converted message on standard output, checked against what tavelmor writes.
# The runs under procmail and maildrop, the install and the package are
# checked by scripts/checks/40-delivery.sh.
if(TARGET tavelmor-filter)
  add_executable(filter_tests ${CMAKE_CURRENT_LIST_DIR}/filter_test.cpp)
  target_link_libraries(filter_tests PRIVATE GTest::gtest_main)
  target_include_directories(filter_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e)
  target_compile_definitions(filter_tests PRIVATE
    TAVELMOR_BIN="$<TARGET_FILE:tavelmor>"
    TAVELMOR_FILTER_BIN="$<TARGET_FILE:tavelmor-filter>")
  add_dependencies(filter_tests tavelmor tavelmor-filter)
  gtest_discover_tests(filter_tests DISCOVERY_TIMEOUT 60)
endif()

# The README must show the recipes that the delivery tests run.
add_test(NAME delivery_readme_recipes
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/readme_recipes_test.sh ${PROJECT_SOURCE_DIR})
