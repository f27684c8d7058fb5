# The Marvell attachment of the EHCI controllers on the SoC model; the
# EHCI driver and the USB core over the unit's controller model.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(USB_TEST_LIBS dev_ehci_mv dev_ehci dev_usb tsup_dma arch_marvell kern_autoconf devsw_none
  libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
  kern_sync arch_arm kern_prf)
zorvex_ktest(ehci_mv_test SOURCES ${d}/ehci_mv_test.cc LIBS ${USB_TEST_LIBS})
zorvex_ktest(ehci_test SOURCES ${d}/ehci_test.cc ${d}/usb_mem_test.cc ${d}/usb_subr_test.cc
  ${d}/usb_dump_test.cc
  ${d}/usb_reattach_test.cc
  ${d}/usb_test_env.cc
  LIBS ${USB_TEST_LIBS})
zorvex_expect_failure(usb_mem.freeing_a_foreign_block_panics
  "panic: usb_freemem: dma 0x[0-9a-f]+: invalid block pointer 0x[0-9a-f]+"
  $<TARGET_FILE:ehci_test> --gtest_also_run_disabled_tests
  --gtest_filter=usb_mem.DISABLED_freeing_a_foreign_block_panics)
zorvex_expect_failure(ehci.companions_of_a_controller_with_translators_stop_the_system
  "kernel assertion .*EHCIF_ETTF"
  $<TARGET_FILE:ehci_test> --gtest_also_run_disabled_tests
  --gtest_filter=ehci.DISABLED_companions_of_a_controller_with_translators_stop_the_system)
zorvex_expect_failure(ehci.a_detached_child_other_than_the_bus_device_stops_the_system
  "kernel assertion .*child == sc->sc_child"
  $<TARGET_FILE:ehci_test> --gtest_also_run_disabled_tests
  --gtest_filter=ehci.DISABLED_a_detached_child_other_than_the_bus_device_stops_the_system)
# Transfers to the device models on the controller model's ports.
zorvex_ktest(ehci_xfer_test SOURCES ${d}/ehci_xfer_test.cc ${d}/usb_test_env.cc
  LIBS dev_ezload ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
zorvex_expect_failure(ehci_xfer.a_bulk_start_with_a_request_panics
  "panic: ehci_device_bulk_start: a request"
  $<TARGET_FILE:ehci_xfer_test> --gtest_also_run_disabled_tests
  --gtest_filter=ehci_xfer.DISABLED_a_bulk_start_with_a_request_panics)
zorvex_expect_failure(ehci_xfer.an_interrupt_start_with_a_request_panics
  "panic: ehci_device_intr_start: a request"
  $<TARGET_FILE:ehci_xfer_test> --gtest_also_run_disabled_tests
  --gtest_filter=ehci_xfer.DISABLED_an_interrupt_start_with_a_request_panics)
zorvex_ktest(hid_test SOURCES ${d}/hid_test.cc ${d}/usb_desc_fuzz_test.cc ${d}/usb_test_env.cc
  LIBS dev_hid ${USB_TEST_LIBS})
# The HID children over a stand-in multiplexer and stand-in classes.
zorvex_ktest(hidkids_test SOURCES ${d}/hidkids_test.cc ${d}/usb_test_env.cc
  LIBS dev_ukbd dev_ums dev_uts dev_uthum dev_tpcalib dev_hid ${USB_TEST_LIBS})
# The keyboard's national layouts are what the generator makes of the
# host's xkb-data.
add_test(NAME ukbd.national_layouts_are_current_with_xkb_data
  COMMAND sh -c "python3 '${CMAKE_SOURCE_DIR}/tools/gen_ukbdmap.py' | cmp - '${CMAKE_SOURCE_DIR}/dev/usb/ukbdmap.cc'")
set_tests_properties(ukbd.national_layouts_are_current_with_xkb_data PROPERTIES TIMEOUT 60)
# The Bluetooth keyboard and mouse over stand-in classes.
zorvex_ktest(btkids_test SOURCES ${CMAKE_SOURCE_DIR}/tests/dev/bluetooth/btkids_test.cc
  ${d}/usb_test_env.cc LIBS dev_btkbd dev_btms dev_hid ${USB_TEST_LIBS})
# The eGalax panel's driver on a scripted device.
zorvex_ktest(uep_test SOURCES ${d}/uep_test.cc ${d}/usb_test_env.cc
  LIBS dev_uep dev_tpcalib ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The SCSI-over-USB scanner's adapter on a scripted device.
zorvex_ktest(usscanner_test SOURCES ${d}/usscanner_test.cc ${d}/usb_test_env.cc
  LIBS dev_usscanner physio_standins ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The raw scanner device on a scripted device.
zorvex_ktest(uscanner_test SOURCES ${d}/uscanner_test.cc ${d}/usb_test_env.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
  LIBS dev_uscanner ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# BlackBerry set-up and the YAP phone's download on a scripted device.
zorvex_ktest(uberry_test SOURCES ${d}/uberry_test.cc ${d}/usb_test_env.cc
  LIBS dev_uberry dev_uyap dev_ezload ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The Topfield recorder's device on a scripted device.
zorvex_ktest(utoppy_test SOURCES ${d}/utoppy_test.cc ${d}/usb_test_env.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
  LIBS dev_utoppy tsup_user ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The Rio players' device on a scripted device.
zorvex_ktest(urio_test SOURCES ${d}/urio_test.cc ${d}/usb_test_env.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
  LIBS dev_urio ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The serial-port layer under a stand-in adapter on a scripted device.
zorvex_ktest(ucom_test SOURCES ${d}/ucom_test.cc ${d}/usb_test_env.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
  LIBS dev_ucom kern_tty ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The generic device's configuration requests on a scripted device.
zorvex_ktest(ugen_test SOURCES ${d}/ugen_test.cc ${d}/usb_test_env.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
  LIBS dev_ugen tsup_user ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The 3G modems' mode switch on a scripted device.
zorvex_ktest(u3g_test SOURCES ${d}/u3g_test.cc ${d}/usb_test_env.cc
  LIBS dev_u3g ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The HID multiplexer's attach on a scripted device.
zorvex_ktest(uhidev_test SOURCES ${d}/uhidev_test.cc ${d}/usb_test_env.cc
  LIBS dev_uhidev ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The Cypress HID serial adapter's output on a scripted device.
zorvex_ktest(ucycom_test SOURCES ${d}/ucycom_test.cc ${d}/usb_test_env.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
  LIBS dev_ucycom kern_tty ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The raw HID device's ioctls on a scripted device.
zorvex_ktest(uhid_test SOURCES ${d}/uhid_test.cc ${d}/usb_test_env.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
  LIBS dev_uhid ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The serial adapters' interrupt status on a scripted device, and the
# class modem's requests.
zorvex_ktest(ucom_status_test SOURCES ${d}/ucom_status_test.cc ${d}/usb_test_env.cc
  LIBS dev_uplcom dev_ubsa dev_uvscom dev_u3g dev_umodem dev_uchcom dev_umct ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The FTDI adapters' vendor requests and framing on a scripted device.
zorvex_ktest(uftdi_test SOURCES ${d}/uftdi_test.cc ${d}/usb_test_env.cc
  LIBS dev_uftdi ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The Arkmicro adapter's register writes on a scripted device.
zorvex_ktest(uark_test SOURCES ${d}/uark_test.cc ${d}/usb_test_env.cc
  LIBS dev_uark ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The PL2303, CH34x, SUNTAC, Belkin and MCT bridges' control requests on a scripted device.
zorvex_ktest(ucom_requests_test SOURCES ${d}/ucom_requests_test.cc ${d}/usb_test_env.cc
  LIBS dev_uplcom dev_uchcom dev_uvscom dev_ubsa dev_umct ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The CP210x bridges' vendor requests on a scripted device.
zorvex_ktest(uslsa_test SOURCES ${d}/uslsa_test.cc ${d}/usb_test_env.cc
  LIBS dev_uslsa ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The Option 3G modem on a scripted device.
zorvex_ktest(uhso_test SOURCES ${d}/uhso_test.cc ${d}/usb_test_env.cc
  LIBS dev_uhso kern_tty net_if kern_uipc ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
# The USB Ethernet chips' receive framing: edge cases and a bounded fuzz run.
zorvex_ktest(ueth_frames_test SOURCES ${d}/ueth_frames_test.cc LIBS dev_ueth_frames ${USB_TEST_LIBS})
# Their shared failure handling: receive verdicts and the watchdog.
zorvex_ktest(ueth_common_test SOURCES ${d}/ueth_common_test.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_ueth net_if kern_uipc ${USB_TEST_LIBS})
# The shared receive-failure step on a stalled pipe of a scripted device,
# and its receive path into an interface.
zorvex_ktest(ueth_stall_test SOURCES ${d}/ueth_stall_test.cc ${d}/usb_test_env.cc
    ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_ueth net_if kern_uipc ${USB_TEST_LIBS}
  HOST ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_usbdev.cc)
zorvex_expect_failure(ueth_stall.processes_booted_after_the_thread_services_panic
  "panic: proc_boot: the thread services were booted first"
  $<TARGET_FILE:ueth_stall_test> --gtest_also_run_disabled_tests
  --gtest_filter=ueth_stall.DISABLED_processes_booted_after_the_thread_services_panic)
# The RTL8150L driver with no device below it, its file built into the test.
zorvex_ktest(url_test SOURCES ${d}/url_test.cc
  LIBS dev_ueth dev_mii net_if kern_uipc ${USB_TEST_LIBS})
# The DM9601 driver with no device below it, its file built into the test.
zorvex_ktest(udav_test SOURCES ${d}/udav_test.cc
  LIBS dev_ueth dev_mii net_if kern_uipc ${USB_TEST_LIBS})
# The DM9601 driver over a recorded register file in place of the device.
zorvex_ktest(udav_regs_test SOURCES ${d}/udav_regs_test.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_ueth dev_mii net_if kern_uipc ${USB_TEST_LIBS})
# The ASIX driver's attach and detach over a recorded command file, its
# file built into the test.
zorvex_ktest(axe_test SOURCES ${d}/axe_test.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_ueth dev_mii kern_rnd net_if kern_uipc ${USB_TEST_LIBS})
# The AR9170's channel programming over a scripted command pipe, its file
# built into the test.
zorvex_ktest(otus_chan_test SOURCES ${d}/otus_chan_test.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_usbwlan dev_otus_desc net80211 kern_firmload net_if kern_uipc ${USB_TEST_LIBS})
# The RTL8188CU's register work over a register file in place of the
# device, its file built into the test.
zorvex_ktest(urtwn_regs_test SOURCES ${d}/urtwn_regs_test.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_usbwlan dev_urtwn_desc net80211 kern_firmload net_if kern_uipc ${USB_TEST_LIBS})
# The RT2501USB's register work over a register file in place of the
# device, its file built into the test.
zorvex_ktest(rum_regs_test SOURCES ${d}/rum_regs_test.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_usbwlan dev_rum_desc dev_ralink_phy net80211 kern_firmload net_if kern_uipc ${USB_TEST_LIBS})
# The RT2500USB's register work over a register file in place of the
# device, its file built into the test.
zorvex_ktest(ural_regs_test SOURCES ${d}/ural_regs_test.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_usbwlan dev_ural_desc dev_ralink_phy net80211 kern_firmload net_if kern_uipc ${USB_TEST_LIBS})
# The AT76C50x's commands over a scripted control pipe in place of the
# device, its file built into the test.
zorvex_ktest(atu_regs_test SOURCES ${d}/atu_regs_test.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_usbwlan dev_atu_desc net80211 kern_firmload net_if kern_uipc ${USB_TEST_LIBS})
# The ZD1211's radios over a recording register interface in place of
# the driver's, their file built into the test.
zorvex_ktest(zyd_rf_test SOURCES ${d}/zyd_rf_test.cc
  LIBS dev_zyd_desc net80211 net_if kern_uipc ${USB_TEST_LIBS})
# The KL5KUSB101B's multicast list, its file built into the test.
zorvex_ktest(kue_test SOURCES ${d}/kue_test.cc LIBS dev_ueth net_if kern_uipc ${USB_TEST_LIBS})
# The Remote NDIS control responses, fuzzed; its file built into the test.
zorvex_ktest(urndis_test SOURCES ${d}/urndis_test.cc ${CMAKE_SOURCE_DIR}/tests/net/net_env.cc
  LIBS dev_ueth net_if kern_uipc ${USB_TEST_LIBS})
# Mass storage: attachment and the wire protocols against device models,
# with the configuration's tables for the SCSI drivers' records.
function(zorvex_umass_test)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  zorvex_image_tables(tables zorvex-DE2120)
  set(libs ${USB_TEST_LIBS})
  list(REMOVE_ITEM libs devsw_none)
  zorvex_ktest(umass_test SOURCES ${d}/umass_test.cc ${d}/usb_test_env.cc
    LIBS dev_umass dev_scsibus dev_scsipi kern_disk physio_standins ${tables} ${libs}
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
  # The same for the ARM920T boards, whose core has no ARMv5TE instruction.
  zorvex_userprog(ugenprog_v4t LEVEL v4t ARM ${d}/ugen_prog.c ${d}/ugen_sys.S)
  add_test(NAME usb_board.ugen_from_a_program_on_the_booted_board
    COMMAND python3 ${d}/host/ugen_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ugenprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # Interrupt and isochronous endpoints, kqueue, detach, rescan, unplug.
  zorvex_userprog(ugenepprog ARM ${d}/ugen_ep_prog.c ${d}/ugen_sys.S)
  # Plugged, pulled and plugged again under a running program.
  zorvex_userprog(ugenplugprog ARM ${d}/ugen_plug_prog.c ${d}/ugen_sys.S)
  add_test(NAME usb_board.ugen_interrupt_isochronous_and_detach_from_a_program
    COMMAND python3 ${d}/host/ugen_ep_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ugenepprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  # Mass storage: one image through umass/sd and through wd.
  zorvex_userprog(umassprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/umass_prog.c)
  add_test(NAME umass_board.images_through_sd_match_wd_and_the_host
    COMMAND python3 ${d}/host/umass_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/umassprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(umass_board.images_through_sd_match_wd_and_the_host PROPERTIES TIMEOUT 600)
  add_test(NAME umass_board.isd200_bridge_gives_wd_the_image
    COMMAND python3 ${d}/host/umass_isd_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/umassprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(umass_board.isd200_bridge_gives_wd_the_image PROPERTIES TIMEOUT 600)
  # The HID multiplexer and raw HID nodes from a program.
  zorvex_userprog(uhidprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/uhid_prog.c)
  add_test(NAME uhid_board.report_ids_and_raw_nodes_from_a_program
    COMMAND python3 ${d}/host/uhid_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/uhidprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  # USB audio: a program's tone into the model's WAV, a WAV into the program.
  zorvex_userprog(uaudioprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/uaudio_prog.c)
  add_test(NAME uaudio_board.a_tone_plays_into_the_wav_and_a_wav_records
    COMMAND python3 ${d}/host/uaudio_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/uaudioprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  # A camera: a program's capabilities, format and whole frames through
  # /dev/video0, over isochronous and over bulk.
  zorvex_userprog(uvideoprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/uvideo_prog.c)
  add_test(NAME uvideo_board.frames_read_whole_from_a_program
    COMMAND python3 ${d}/host/uvideo_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/uvideoprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(uvideo_board.frames_read_whole_from_a_program PROPERTIES TIMEOUT 600)
  # A TV bridge: a program reads the DVR device, checked against ffmpeg's stream.
  zorvex_userprog(dtvprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/dtv_prog.c)
  add_test(NAME dtv_board.a_program_reads_the_bridges_stream_from_the_dvr_device
    COMMAND python3 ${d}/host/dtv_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/dtvprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(dtv_board.a_program_reads_the_bridges_stream_from_the_dvr_device
    PROPERTIES TIMEOUT 600)
  # The same bridge's analog side: a program reads ffmpeg's frames from /dev/video0.
  add_test(NAME auvitek_board.a_program_reads_the_bridges_frames_from_video0
    COMMAND python3 ${d}/host/auvitek_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/uvideoprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(auvitek_board.a_program_reads_the_bridges_frames_from_video0
    PROPERTIES TIMEOUT 600)
  # The EM28xx bridge: remote-control reports through /dev/cir0.
  zorvex_userprog(emdtvprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/emdtv_prog.c)
  add_test(NAME emdtv_board.remote_control_reports_reach_a_program
    COMMAND python3 ${d}/host/emdtv_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/emdtvprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(emdtv_board.remote_control_reports_reach_a_program PROPERTIES TIMEOUT 600)
  # A DisplayLink adapter: a program's text as the adapter's picture, the
  # EDID through edid-decode, the command stream decoded from the capture.
  zorvex_userprog(udlprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/udl_prog.c)
  add_test(NAME udl_board.text_on_the_adapter_from_a_program
    COMMAND python3 ${d}/host/udl_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/udlprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(udl_board.text_on_the_adapter_from_a_program PROPERTIES TIMEOUT 600)
  # USB MIDI: a program's messages as tshark reads them from the capture.
  zorvex_userprog(umidiprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/umidi_prog.c)
  add_test(NAME umidi_board.messages_of_a_program_become_event_packets
    COMMAND python3 ${d}/host/umidi_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/umidiprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  # The raw scanner device from a program.
  zorvex_userprog(uscannerprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/uscanner_prog.c)
  add_test(NAME uscanner_board.raw_scanner_node_from_a_program
    COMMAND python3 ${d}/host/uscanner_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/uscannerprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  # The HID children (keyboard, mouse, touch screens, serial adapter,
  # thermometer) through their nodes.
  zorvex_userprog(hidkidsprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/hidkids_prog.c)
  add_test(NAME uhid_board.keyboard_pointers_and_serial_adapter_from_a_program
    COMMAND python3 ${d}/host/hidkids_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/hidkidsprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(uhid_board.keyboard_pointers_and_serial_adapter_from_a_program
    PROPERTIES TIMEOUT 900)
endfunction()
cmake_language(DEFER CALL zorvex_usb_board_tests)
# USB audio against its function model: the mixer, the formats, and
# isochronous playback and recording through the driver's audio methods.
zorvex_ktest(uaudio_test SOURCES ${d}/uaudio_test.cc ${d}/usb_test_env.cc
  LIBS dev_uaudio dev_auconv ${USB_TEST_LIBS}
  HOST ${d}/host/uaudio_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/uac_dev.cc)
# USB MIDI against scripted MIDI functions: jacks, labels, event packets.
zorvex_ktest(umidi_test SOURCES ${d}/umidi_test.cc ${d}/usb_test_env.cc
  LIBS dev_umidi ${USB_TEST_LIBS}
  HOST ${d}/host/umidi_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/midi_dev.cc)
# USB video-class cameras against the camera model.
zorvex_ktest(uvideo_test SOURCES ${d}/uvideo_test.cc ${d}/usb_test_env.cc
  LIBS dev_uvideo ${USB_TEST_LIBS}
  HOST ${d}/host/uvideo_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/uvc_dev.cc)
# The PlayStation Eye against its bridge model.
zorvex_ktest(pseye_test SOURCES ${d}/pseye_test.cc ${d}/usb_test_env.cc
  LIBS dev_pseye ${USB_TEST_LIBS}
  HOST ${d}/host/pseye_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/pseye_dev.cc)
# The AU0828 TV bridge against its model, with the demodulator and tuner
# models behind its I2C master and ffmpeg's transport stream.
zorvex_ktest(auvitek_test SOURCES ${d}/auvitek_test.cc ${d}/usb_test_env.cc
  ${CMAKE_BINARY_DIR}/gen/tests/dev/dtv/ts_cases.h
  LIBS dev_auvitek tsup_firmload_stubs ${USB_TEST_LIBS}
  HOST ${d}/host/auvitek_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/au0828_dev.cc)
target_include_directories(auvitek_test PRIVATE ${CMAKE_BINARY_DIR}/gen/tests/dev/dtv)
target_link_libraries(auvitek_test PRIVATE sim_tvdemod sim_xceive)
# The EM28xx TV bridge against its model, with the demodulator and tuner
# models behind its I2C master.
zorvex_ktest(emdtv_test SOURCES ${d}/emdtv_test.cc ${d}/usb_test_env.cc
  LIBS dev_emdtv tsup_firmload_stubs kern_vfs ${USB_TEST_LIBS}
  HOST ${d}/host/emdtv_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/em28xx_dev.cc)
target_link_libraries(emdtv_test PRIVATE sim_tvdemod sim_xceive)
# The DisplayLink adapter against its model.
zorvex_ktest(udl_test SOURCES ${d}/udl_test.cc ${d}/usb_test_env.cc
  LIBS dev_udl ${USB_TEST_LIBS}
  HOST ${d}/host/udl_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/udl_dev.cc)
# The hub driver on the hub model behind the unit's root port.
zorvex_ktest(uhub_test SOURCES ${d}/uhub_test.cc ${d}/usb_test_env.cc
  LIBS ${USB_TEST_LIBS}
  HOST ${d}/host/uhub_models.cc)
# The bus device's requests over the unit's root hub.
zorvex_ktest(usb_bus_test SOURCES ${d}/usb_bus_test.cc ${d}/usb_test_env.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
  LIBS tsup_user ${USB_TEST_LIBS})
