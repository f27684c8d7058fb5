# USB behind the Raspberry Pi's OTG core, from a program on the booted
# board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_dotg_board_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-RPI))
    return()
  endif()
  add_test(NAME dotg_board.ugen_and_the_root_port_of_the_otg_core
    COMMAND python3 ${d}/host/dotg_board_test.py $<TARGET_FILE:zorvex-RPI>
      ${ZORVEX_USERPROG_DIR}/ugenprog.zorvex.elf ${ZORVEX_USERPROG_DIR}/umassprog.zorvex.elf
      ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(dotg_board.ugen_and_the_root_port_of_the_otg_core PROPERTIES TIMEOUT 600)
  # Plug, unplug and plug again on the root port under the running program.
  add_test(NAME dotg_board.plug_unplug_and_plug_again_under_a_program
    COMMAND python3 ${d}/host/dotg_plug_board_test.py $<TARGET_FILE:zorvex-RPI>
      ${ZORVEX_USERPROG_DIR}/ugenplugprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(dotg_board.plug_unplug_and_plug_again_under_a_program
    PROPERTIES TIMEOUT 300)
  # A low-speed keyboard behind a hub: splits, and its keys in wskbd.
  add_test(NAME dotg_board.a_low_speed_keyboards_keys_reach_the_keyboard_class
    COMMAND python3 ${d}/host/dotg_kbd_board_test.py $<TARGET_FILE:zorvex-RPI>
      ${ZORVEX_USERPROG_DIR}/hidkidsprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(dotg_board.a_low_speed_keyboards_keys_reach_the_keyboard_class
    PROPERTIES TIMEOUT 300)
  # The USB Ethernet model pings the host's stack through its TAP; root
  # only, in a namespace of the test's own.
  zorvex_userprog(dotguethprog ARM ${d}/dotg_ueth_prog.c ${d}/ueth_sys.S
    ${CMAKE_SOURCE_DIR}/tests/netinet/tcp_sys.S)
  add_test(NAME dotg_board.the_usb_ethernet_model_pings_the_host_through_its_tap
    COMMAND python3 ${d}/host/dotg_ueth_board_test.py $<TARGET_FILE:zorvex-RPI>
      ${ZORVEX_USERPROG_DIR}/dotguethprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(dotg_board.the_usb_ethernet_model_pings_the_host_through_its_tap
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endfunction()
cmake_language(DEFER CALL zorvex_dotg_board_tests)
# The root hub's answers and the driver's rules, without a core (after
# usb.cmake, which names the USB tests' libraries).
function(zorvex_dotg_tests)
  zorvex_ktest(dwc_otg_test SOURCES ${CMAKE_SOURCE_DIR}/tests/dev/usb/dwc_otg_test.cc
    LIBS dev_dwc_otg ${USB_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_dotg_tests)
# The driver on the RPI's core model with the USB core's completion path,
# the scripted device on its root port.
function(zorvex_dotg_xfer_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  zorvex_ktest(dwc_otg_xfer_test SOURCES ${d}/dwc_otg_xfer_test.cc ${d}/dwc_otg_enum_fuzz_test.cc
    ${d}/dotg_test_env.cc
    LIBS dev_dwc_otg dev_usb tsup_dma arch_bcm2835_autoconf arch_bcm2835 kern_autoconf
      devsw_none libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem
      mem_km_fixture sync_env kern_sync arch_arm kern_prf sim_board_rpi
    HOST ${d}/host/dotg_machine.cc
      ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
endfunction()
cmake_language(DEFER CALL zorvex_dotg_xfer_tests)
