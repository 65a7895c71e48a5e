# The end-to-end tests' helpers: a library preloaded into the program to hold
# one fsync back (the races and signals act at that moment), and the
# filter's path for the memory sweep. A library can be preloaded only into a
# dynamically linked program: where tavelmor is linked static, those tests
# run its twin, the same main over the same library linked dynamically.
if(TARGET e2e_tests)
  add_library(slow_fsync_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/slow_fsync_shim.cpp)
  target_link_libraries(slow_fsync_shim PRIVATE ${CMAKE_DL_LIBS})
  # sanitizer options of the build stay out of a library that is preloaded
  # into a program built with them
  target_compile_options(slow_fsync_shim PRIVATE -fno-sanitize=all)
  target_link_options(slow_fsync_shim PRIVATE -fno-sanitize=all)
  add_executable(tavelmor_preloadable ${PROJECT_SOURCE_DIR}/src/driver/main.cpp)
  target_link_libraries(tavelmor_preloadable PRIVATE tavelmor_lib)
  add_dependencies(e2e_tests slow_fsync_shim tavelmor-filter tavelmor-folder tavelmor-show tavelmor_preloadable)
  target_compile_definitions(e2e_tests PRIVATE
    SLOW_FSYNC_SHIM="$<TARGET_FILE:slow_fsync_shim>"
    TAVELMOR_PRELOADABLE_BIN="$<TARGET_FILE:tavelmor_preloadable>"
    TAVELMOR_FILTER_BIN="$<TARGET_FILE:tavelmor-filter>"
    TAVELMOR_FOLDER_BIN="$<TARGET_FILE:tavelmor-folder>"
    TAVELMOR_SHOW_BIN="$<TARGET_FILE:tavelmor-show>")
endif()
