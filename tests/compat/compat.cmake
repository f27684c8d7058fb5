# The old-release rows from the first program of a root image.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(compatinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/compat_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/compat_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME compat_board.old_rows_beside_current_calls
    COMMAND python3 ${d}/host/compat_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/compatinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/compat_board_images)
endif()
# The release-5.0 routing family through its kernel entry points.
zorvex_ktest(rtsock50_test SOURCES ${PROJECT_SOURCE_DIR}/tests/net/net_env.cc ${d}/rtsock50_test.cc
  LIBS compat_rtsock50 net_if kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
