# The attachment's failed attaches and the detach after them, over a
# stand-in function.
function(zorvex_ohci_pci_tests)
  set(u ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  zorvex_ktest(ohci_pci_test SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ohci_pci_test.cc
    ${u}/usb_test_env.cc
    LIBS dev_ohci_pci dev_pci_verbose ${USB_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_ohci_pci_tests)
