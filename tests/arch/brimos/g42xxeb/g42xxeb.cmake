# The TWINTAIL image on its simulated board: the attachment lines in order,
# the start-up's progress steps, the copy from flash, the DIP switches and
# the cold reboot.
add_test(NAME g42xxeb_image.boots_in_order_with_its_progress_steps
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/g42xxeb_boot_test.py
    $<TARGET_FILE:zorvex-TWINTAIL>)
set_tests_properties(g42xxeb_image.boots_in_order_with_its_progress_steps
  PROPERTIES TIMEOUT 300)

# The board bus over the board's FPGA model runs in the PXA2x0 tests'
# binary (tests/arch/arm/xscale/xscale_tests.cmake), on their stand-ins.
