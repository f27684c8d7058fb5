# The handlers of the system-call table as the kernel images link them.
function(zorvex_table_handlers_test)
  set(images "")
  foreach(image ${ZCONFIG_DE2120_IMAGES})
    list(APPEND images $<TARGET_FILE:${image}>)
  endforeach()
  add_test(NAME build.table_handlers_have_the_table_signature
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/table_handlers_test.py ${images})
endfunction()
cmake_language(DEFER CALL zorvex_table_handlers_test)
