# The stand-in board's image: its boot and the files it is made of.
add_test(NAME zt100_image.boots_with_its_own_identity_from_its_own_files
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/zt100_boot_test.py ${PROJECT_SOURCE_DIR}
    $<TARGET_FILE:zorvex-ZT100>)
set_tests_properties(zt100_image.boots_with_its_own_identity_from_its_own_files PROPERTIES TIMEOUT 240)
