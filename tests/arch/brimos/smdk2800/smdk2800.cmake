# The SMDK2800 image on its simulated board: its boot in order, the
# progress codes, the image's move to its load address, the halt and the
# software reset; with a root image, the first program from the stand-in
# disk and the switches' boot flags.
set(args ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-SMDK2800>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME smdk2800_image.boots_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/smdk2800_boot_test.py ${args})
set_tests_properties(smdk2800_image.boots_to_the_first_program PROPERTIES TIMEOUT 300)
