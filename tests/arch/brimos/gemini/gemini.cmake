# The GEMINI image on its simulated board: its progress letters, start-up
# lines and attachments in order up to the root question, the memory
# check's stop, the reset; with a root image, the first program from wd0
# behind the PCI bridge. The FA526 is an ARMv4 core: its root holds the
# first program built for ARMv4.
set(args $<TARGET_FILE:zorvex-GEMINI>)
zorvex_userprog(init_v4 LEVEL v4 ARM ${PROJECT_SOURCE_DIR}/tests/userprog/init_prog.c
  ${PROJECT_SOURCE_DIR}/tests/userprog/sha256.c ${PROJECT_SOURCE_DIR}/tests/netinet/tcp_sys.S)
if(ZORVEX_ROOT_IMAGE)
  set(root ${CMAKE_BINARY_DIR}/root_v4.img)
  add_custom_command(OUTPUT ${root}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${root} ${ZORVEX_USERPROG_DIR}/init_v4.zorvex.elf
    DEPENDS ${ZORVEX_USERPROG_DIR}/init_v4.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    COMMENT "Root disk image root_v4.img"
    VERBATIM)
  add_custom_target(rootimg_v4 ALL DEPENDS ${root})
  list(APPEND args ${root})
endif()
add_test(NAME gemini_image.boots_in_order_to_the_first_program
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/gemini_boot_test.py ${args})
set_tests_properties(gemini_image.boots_in_order_to_the_first_program PROPERTIES TIMEOUT 300)
