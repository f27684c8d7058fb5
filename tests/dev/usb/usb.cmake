# The Marvell attachment of the EHCI controllers on the SoC model; the
# EHCI driver and the USB core over the unit's controller model.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(USB_TEST_LIBS dev_ehci_mv dev_ehci dev_usb tsup_dma arch_marvell kern_autoconf devsw_none
  libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
  kern_sync arch_arm kern_prf)
zorvex_ktest(ehci_mv_test SOURCES ${d}/ehci_mv_test.cc LIBS ${USB_TEST_LIBS})
zorvex_ktest(ehci_test SOURCES ${d}/ehci_test.cc ${d}/usb_mem_test.cc ${d}/usb_subr_test.cc
  ${d}/usb_test_env.cc
  LIBS ${USB_TEST_LIBS})
# Transfers to the device models on the controller model's ports.
zorvex_ktest(ehci_xfer_test SOURCES ${d}/ehci_xfer_test.cc ${d}/usb_test_env.cc
  LIBS dev_ezload ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
zorvex_ktest(hid_test SOURCES ${d}/hid_test.cc ${d}/usb_desc_fuzz_test.cc ${d}/usb_test_env.cc
  LIBS dev_hid ${USB_TEST_LIBS})
# The USB Ethernet chips' receive framing: edge cases and a bounded fuzz run.
zorvex_ktest(ueth_frames_test SOURCES ${d}/ueth_frames_test.cc LIBS dev_ueth_frames ${USB_TEST_LIBS})
# Mass storage: attachment and the wire protocols against device models,
# with the configuration's tables for the SCSI drivers' records.
function(zorvex_umass_test)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  zorvex_image_tables(tables zorvex-DE2120)
  set(libs ${USB_TEST_LIBS})
  list(REMOVE_ITEM libs devsw_none)
  zorvex_ktest(umass_test SOURCES ${d}/umass_test.cc ${d}/usb_test_env.cc
    LIBS dev_umass dev_scsibus dev_scsipi physio_standins ${tables} ${libs}
    HOST ${d}/host/umass_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/msc.cc)
endfunction()
cmake_language(DEFER CALL zorvex_umass_test)
# /dev/usb from an ARM program on the booted board.
function(zorvex_usb_board_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(usbprog ARM ${d}/usb_prog.c ${d}/usb_sys.S)
  add_test(NAME usb_board.hubs_and_devices_attach_during_autoconfiguration
    COMMAND python3 ${d}/host/usb_hub_boot_test.py ${CMAKE_BINARY_DIR})
  add_test(NAME usb_board.tshark_reads_the_capture_of_a_hub_and_a_device
    COMMAND python3 ${d}/host/usb_pcap_board_test.py ${CMAKE_BINARY_DIR})
  add_test(NAME usb_board.dev_usb_from_a_program_on_the_booted_board
    COMMAND python3 ${d}/host/usb_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/usbprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  zorvex_userprog(ugenprog ARM ${d}/ugen_prog.c ${d}/ugen_sys.S)
  add_test(NAME usb_board.ugen_from_a_program_on_the_booted_board
    COMMAND python3 ${d}/host/ugen_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ugenprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # Mass storage: one image through umass/sd and through wd.
  zorvex_userprog(umassprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/umass_prog.c)
  add_test(NAME umass_board.images_through_sd_match_wd_and_the_host
    COMMAND python3 ${d}/host/umass_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/umassprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(umass_board.images_through_sd_match_wd_and_the_host PROPERTIES TIMEOUT 600)
  # The HID multiplexer and raw HID nodes from a program.
  zorvex_userprog(uhidprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/uhid_prog.c)
  add_test(NAME uhid_board.report_ids_and_raw_nodes_from_a_program
    COMMAND python3 ${d}/host/uhid_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/uhidprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
endfunction()
cmake_language(DEFER CALL zorvex_usb_board_tests)
