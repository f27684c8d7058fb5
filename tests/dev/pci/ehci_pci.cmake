# The HDL-G's EHCI function and what its firmware left, on the booted board.
if(TARGET zorvex-HDL_G-wd0a)
  add_test(NAME ehci_pci_board.the_firmwares_hand_over_each_way
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/ehci_pci_board_test.py
      $<TARGET_FILE:zorvex-HDL_G-wd0a>)
  set_tests_properties(ehci_pci_board.the_firmwares_hand_over_each_way PROPERTIES TIMEOUT 300)
endif()
# The attachment's firmware hand-over and companion claim over a stand-in
# function, on the test board's clock.
function(zorvex_ehci_pci_tests)
  set(u ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  zorvex_ktest(ehci_pci_test SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ehci_pci_test.cc
    ${u}/usb_test_env.cc
    LIBS dev_ehci_pci dev_pci_verbose ${USB_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_ehci_pci_tests)
