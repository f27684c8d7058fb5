# The stand-in board's image: its boot and the files it is made of; with a
# root image, the boot to the first program on its disk, and a program that
# reads the board's identity and waits on its clock.
set(args ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-ZT100>)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(zt100ident ARM ${PROJECT_SOURCE_DIR}/tests/userprog/zt100_ident_prog.c)
  list(APPEND args ${ZORVEX_ROOT_IMAGE} ${ZORVEX_USERPROG_DIR}/zt100ident.zorvex.elf
    ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
endif()
add_test(NAME zt100_image.boots_with_its_own_identity_from_its_own_files
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/zt100_boot_test.py ${args})
set_tests_properties(zt100_image.boots_with_its_own_identity_from_its_own_files PROPERTIES TIMEOUT 240)

# The board's levels, interrupt dispatch and clock on its own controller
# and timer models.
zorvex_ktest(zt100_intr_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zt100_intr_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/zt100/zt100_intr.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/cpu_info.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf tsup_levels_stubs
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/zt100_lines.cc)
zorvex_intr_mask(zt100_intr_tests)
zorvex_link_whole(zt100_intr_tests sim_board_zt100)
