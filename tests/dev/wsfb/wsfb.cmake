# The generic frame buffer on a parent describing memory, with the display
# class over it.
zorvex_ktest(genfb_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/genfb_test.cc
  LIBS dev_genfb dev_wsdisplay dev_wsdisplay_vcons dev_rasops dev_wsdisplay_util dev_wsevent
    dev_wsemul dev_wsfont kern_autoconf devsw_none libprop tty_env kern_tty proc_env kern_proc
    secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_vnode_if_header(genfb_test)
# A program's text in the frame buffer the RPI firmware model allocates,
# read from the model's dump.
if(ZORVEX_ROOT_IMAGE AND TARGET zorvex-RPI)
  zorvex_userprog(rpifbprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/rpifb_prog.c
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/userprog/fbscreen.h)
  add_test(NAME rpifb_board.a_programs_text_in_the_firmwares_frame_buffer
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/rpifb_board_test.py
      $<TARGET_FILE:zorvex-RPI> ${ZORVEX_USERPROG_DIR}/rpifbprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(rpifb_board.a_programs_text_in_the_firmwares_frame_buffer
    PROPERTIES TIMEOUT 300)
endif()
# The frame buffer as the RPI's console: the kernel's messages replayed
# onto it, read back from the model's dump against a boot without it.
if(TARGET zorvex-RPI)
  add_test(NAME rpifb_board.the_console_screen_shows_the_kernels_messages
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/rpifb_console_test.py
      $<TARGET_FILE:zorvex-RPI>)
  set_tests_properties(rpifb_board.the_console_screen_shows_the_kernels_messages
    PROPERTIES TIMEOUT 300)
endif()
# A fixed text through the VT100 emulation on the RPI's frame buffer: the
# dump against the font's cells and against a small golden picture.
if(ZORVEX_ROOT_IMAGE AND TARGET zorvex-RPI)
  zorvex_userprog(rpifbgoldenprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/rpifb_golden_prog.c
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/userprog/fbscreen.h)
  add_test(NAME rpifb_board.a_fixed_text_paints_the_golden_frame
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/rpifb_golden_test.py
      $<TARGET_FILE:zorvex-RPI> ${ZORVEX_USERPROG_DIR}/rpifbgoldenprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(rpifb_board.a_fixed_text_paints_the_golden_frame
    PROPERTIES TIMEOUT 300)
endif()
# The display's EDID on the RPI: the firmware model answers from committed
# fixtures (made by host/mkedid.py) that edid-decode checks, and the kernel
# sizes the frame buffer to the preferred mode.
if(TARGET zorvex-RPI)
  add_test(NAME rpifb_board.the_frame_buffer_takes_the_edids_preferred_mode
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/rpifb_edid_test.py
      $<TARGET_FILE:zorvex-RPI> ${CMAKE_CURRENT_LIST_DIR}/host/edid)
  set_tests_properties(rpifb_board.the_frame_buffer_takes_the_edids_preferred_mode
    PROPERTIES TIMEOUT 300)
endif()
