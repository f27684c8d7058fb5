# The OHCI driver on a controller model added to the board.
function(zorvex_ohci_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  zorvex_ktest(ohci_test SOURCES ${d}/ohci_test.cc ${d}/usb_test_env.cc
    LIBS dev_ohci ${USB_TEST_LIBS}
    HOST ${d}/host/ohci_hook.cc)
endfunction()
cmake_language(DEFER CALL zorvex_ohci_tests)
# USB behind the OHCI function of the HDL-G, from a program on the booted
# board.
function(zorvex_ohci_board_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-HDL_G-wd0a))
    return()
  endif()
  add_test(NAME ohci_board.ugen_loopback_behind_ohci_from_a_program
    COMMAND python3 ${d}/host/ohci_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ugenprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(ohci_board.ugen_loopback_behind_ohci_from_a_program PROPERTIES TIMEOUT 400)
  add_test(NAME ohci_board.ugen_loopback_behind_the_pci_ehci_with_its_companions
    COMMAND python3 ${d}/host/ohci_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ugenprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      HDL_G_EHCI)
  set_tests_properties(ohci_board.ugen_loopback_behind_the_pci_ehci_with_its_companions
    PROPERTIES TIMEOUT 400)
  add_test(NAME ohci_board.a_full_speed_device_on_the_ehci_port_goes_to_its_companion
    COMMAND python3 ${d}/host/ohci_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ugenprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
      HDL_G_COMPANION)
  set_tests_properties(ohci_board.a_full_speed_device_on_the_ehci_port_goes_to_its_companion
    PROPERTIES TIMEOUT 400)
  if(TARGET zorvex-SMDK2410-wd0e)
    add_test(NAME ohci_board.the_smdk2410_usb_host_carries_the_ugen_program
      COMMAND python3 ${d}/host/ohci_board_test.py ${CMAKE_BINARY_DIR}
        ${ZORVEX_USERPROG_DIR}/ugenprog_v4t.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
        SMDK2410)
    set_tests_properties(ohci_board.the_smdk2410_usb_host_carries_the_ugen_program
      PROPERTIES TIMEOUT 400)
  endif()
  if(TARGET zorvex-TS7200-wd0)
    add_test(NAME ohci_board.the_ts7200_usb_host_carries_the_ugen_program
      COMMAND python3 ${d}/host/ohci_board_test.py ${CMAKE_BINARY_DIR}
        ${ZORVEX_USERPROG_DIR}/ugenprog_v4t.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
        TS7200)
    set_tests_properties(ohci_board.the_ts7200_usb_host_carries_the_ugen_program
      PROPERTIES TIMEOUT 400)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_ohci_board_tests)

# The PXA27x glue's detach and failed attach on the SoC's host controller
# model.
function(zorvex_pxaohci_tests)
  set(d ${PROJECT_SOURCE_DIR}/tests/dev/usb)
  zorvex_ktest(pxaohci_test
    SOURCES ${PROJECT_SOURCE_DIR}/tests/arch/arm/xscale/pxa27x_ohci_test.cc ${d}/usb_test_env.cc
      ${PROJECT_SOURCE_DIR}/arch/arm/xscale/pxa27x_ohci.cc
    LIBS dev_ohci ${USB_TEST_LIBS}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/xscale/host/pxa27x_ohci_host.cc)
  target_link_libraries(pxaohci_test PRIVATE sim_pxa2x0)
endfunction()
cmake_language(DEFER CALL zorvex_pxaohci_tests)
