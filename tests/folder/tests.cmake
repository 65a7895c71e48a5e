# tavelmor-folder: its rules on their own (Maildir names, mbox text, one
# stored message) and the real program on Maildirs and mboxes in temporary
# directories. The runs with Dovecot, Python's mailbox, procmail and SIGKILL
# are in scripts/checks/45-folder.sh.
if(TARGET tavelmor-folder)
  file(GLOB FOLDER_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  add_executable(folder_tests ${FOLDER_TEST_SOURCES})
  target_link_libraries(folder_tests PRIVATE tavelmor_lib GTest::gtest_main)
  target_include_directories(folder_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e ${PROJECT_SOURCE_DIR}/tests/unit)
  target_compile_definitions(folder_tests PRIVATE
    TAVELMOR_BIN="$<TARGET_FILE:tavelmor>"
    TAVELMOR_FILTER_BIN="$<TARGET_FILE:tavelmor-filter>"
    TAVELMOR_FOLDER_BIN="$<TARGET_FILE:tavelmor-folder>"
    SLOW_FSYNC_SHIM="$<TARGET_FILE:slow_fsync_shim>")
  add_dependencies(folder_tests tavelmor tavelmor-filter tavelmor-folder slow_fsync_shim)
  gtest_discover_tests(folder_tests DISCOVERY_TIMEOUT 60)
endif()
# Preloaded into tavelmor-folder by the mbox fault tests: numbers the calls
# that change the folder's files and kills, stops or fails the run at one.
if(TARGET folder_tests)
  add_library(mbox_fault_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/mbox_fault_shim.cpp)
  target_link_libraries(mbox_fault_shim PRIVATE ${CMAKE_DL_LIBS})
  target_compile_options(mbox_fault_shim PRIVATE -fno-sanitize=all)
  target_link_options(mbox_fault_shim PRIVATE -fno-sanitize=all)
  add_dependencies(folder_tests mbox_fault_shim)
  target_compile_definitions(folder_tests PRIVATE MBOX_FAULT_SHIM="$<TARGET_FILE:mbox_fault_shim>")
endif()
