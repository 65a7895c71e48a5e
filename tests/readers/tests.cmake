# Reader tests: converted messages parsed by Python's email package and
# html.parser, as real mail software reads them. They need python3;
# scripts/checks/20-sanitizers.sh installs it when missing and configures
# with TAVELMOR_READERS_REQUIRED, so that there they always run.
option(TAVELMOR_READERS_REQUIRED "Fail to configure when python3 is missing for the reader tests" OFF)
find_program(TAVELMOR_PYTHON3 NAMES python3)
if(TAVELMOR_PYTHON3)
  add_test(NAME readers
           COMMAND ${TAVELMOR_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/readers_test.py $<TARGET_FILE:tavelmor>)
elseif(TAVELMOR_READERS_REQUIRED)
  message(FATAL_ERROR "python3 is needed for the reader tests (Debian: apt-get install python3)")
else()
  message(WARNING "python3 not found: the reader tests are left out of this build")
endif()
# Enriched text inside multiparts and forwarded messages, read the same way.
if(TAVELMOR_PYTHON3)
  add_test(NAME readers_nested
           COMMAND ${TAVELMOR_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/nested_test.py $<TARGET_FILE:tavelmor>)
endif()
# Charsets and the parts' own headers, read the same way, through all four
# programs.
if(TAVELMOR_PYTHON3)
  add_test(NAME readers_charsets
           COMMAND ${TAVELMOR_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/charsets_test.py $<TARGET_FILE:tavelmor>)
  set_tests_properties(readers_charsets PROPERTIES
    REQUIRED_FILES "$<TARGET_FILE:tavelmor-filter>;$<TARGET_FILE:tavelmor-folder>;$<TARGET_FILE:tavelmor-show>")
endif()
# Rendered lines that a reader could take for delimiter lines.
if(TAVELMOR_PYTHON3)
  add_test(NAME readers_delimiter_lines
           COMMAND ${TAVELMOR_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/delimiter_lines_test.py $<TARGET_FILE:tavelmor>)
endif()
