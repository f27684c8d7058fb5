# The process services (core files, accounting, kernel tracing, process-
# table queries, process tracing) from the first program of an ext2 root
# image on the booted board; the files it leaves are read from the image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(procsvc ARM ${CMAKE_SOURCE_DIR}/tests/userprog/procsvc_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/sig_asm.S)
  add_test(NAME procsvc.process_services_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/procsvc_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/procsvc.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(procsvc.process_services_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
# The terminal's status line, UUID generation, the stack limit and the
# "emul" magic token, from the first program of an ext2 root image with a
# Linux program beside it.
if(ZORVEX_ROOT_IMAGE AND ZORVEX_ARM_CC)
  set(u ${CMAKE_SOURCE_DIR}/tests/userprog)
  set(l ${CMAKE_SOURCE_DIR}/tests/compat/linux)
  zorvex_userprog(kservice ARM ${u}/kservice_prog.c)
  add_custom_command(OUTPUT ${ZORVEX_USERPROG_DIR}/linux_emul_mark
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORVEX_USERPROG_DIR}
    COMMAND ${ZORVEX_ARM_CC} ${ZORVEX_USERPROG_FLAGS} -marm -I${l}
      -o ${ZORVEX_USERPROG_DIR}/linux_emul_mark.elf ${l}/linux_crt0.S ${l}/linux_note.S
      ${l}/linux_emul_mark.c -lgcc
    COMMAND python3 ${l}/host/oldabi.py ${ZORVEX_USERPROG_DIR}/linux_emul_mark.elf
      ${ZORVEX_USERPROG_DIR}/linux_emul_mark
    DEPENDS ${l}/linux_crt0.S ${l}/linux_note.S ${l}/linux_emul_mark.c ${l}/linux_sys.h
      ${l}/host/oldabi.py
    COMMENT "Linux ARM program linux_emul_mark"
    VERBATIM)
  add_custom_target(userprog_linux_emul_mark ALL DEPENDS ${ZORVEX_USERPROG_DIR}/linux_emul_mark)
  add_test(NAME procsvc.status_line_uuids_stack_limit_and_emul_token
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/kservice_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/kservice.zorvex.elf ${ZORVEX_USERPROG_DIR}/linux_emul_mark
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
endif()
