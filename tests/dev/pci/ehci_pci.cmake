# The HDL-G's EHCI function and what its firmware left, on the booted board.
if(TARGET zorvex-HDL_G-wd0a)
  add_test(NAME ehci_pci_board.the_firmwares_hand_over_each_way
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/ehci_pci_board_test.py
      $<TARGET_FILE:zorvex-HDL_G-wd0a>)
  set_tests_properties(ehci_pci_board.the_firmwares_hand_over_each_way PROPERTIES TIMEOUT 300)
endif()
