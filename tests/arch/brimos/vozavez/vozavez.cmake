# The VOZAVEZ image on its simulated module: the boot in order with the
# serial number from the flash, the SDRAM probe by CPU generation, the
# loader's two argument forms and the console they choose, the
# expansion boards' pin set-up; with a root image, the first program from
# the card in the MMC slot.
set(args $<TARGET_FILE:zorvex-VOZAVEZ>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME vozavez_image.boots_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/vozavez_boot_test.py ${args})
set_tests_properties(vozavez_image.boots_to_the_first_program PROPERTIES TIMEOUT 300)
