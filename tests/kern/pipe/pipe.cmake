# Pipes, select and poll from the first program of a root image.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(pipeinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/pipe_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/sig_asm.S)
  add_test(NAME pipe_board.pipes_select_and_poll_from_a_program
    COMMAND python3 ${d}/host/pipe_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/pipeinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/pipe_board_images)
endif()
# kqueue from the first program of a root image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(kqinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/kq_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/sig_asm.S)
  add_test(NAME kqueue_board.kevent_filters_and_notes_from_a_program
    COMMAND python3 ${d}/host/kq_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/kqinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/kqueue_board_images)
endif()
# Semaphores from the first program of a root image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(kseminit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/ksem_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME ksem_board.semaphores_from_a_program
    COMMAND python3 ${d}/host/ksem_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/kseminit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/ksem_board_images)
endif()
# Message queues from the first program of a root image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(mqinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/mq_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/sig_asm.S)
  add_test(NAME mqueue_board.message_queues_from_a_program
    COMMAND python3 ${d}/host/mq_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/mqinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/mqueue_board_images)
endif()
# The filter registry through its kernel entry points.
zorvex_ktest(kfilter_test SOURCES ${d}/kfilter_test.cc
  LIBS kern_select kern_event devsw_none kern_vfs kern_autoconf libprop proc_env kern_proc secmodel thread_env
  kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# A note its object accepts without a test, through the kevent call.
zorvex_ktest(knote_attach_test SOURCES ${d}/knote_attach_test.cc
  LIBS kern_select kern_event vfs_env kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc secmodel
  thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Asynchronous I/O from the first program of a root image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(aioinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/aio_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S ${PROJECT_SOURCE_DIR}/tests/userprog/sig_asm.S)
  add_test(NAME aio_board.asynchronous_io_from_a_program
    COMMAND python3 ${d}/host/aio_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/aioinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/aio_board_images)
endif()
# Vnode events through kqueue on ext2, FFS and tmpfs.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(vnkqinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/vnkq_prog.c)
  add_test(NAME kqueue_board.vnode_events_on_ext2_ffs_and_tmpfs
    COMMAND python3 ${d}/host/vnkq_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/vnkqinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py ${CMAKE_BINARY_DIR}/vnkq_board_images)
endif()
# poll and kqueue on terminals, the clone device and the log device.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(ttykqinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/ttykq_prog.c)
  add_test(NAME kqueue_board.terminal_and_log_device_events
    COMMAND python3 ${d}/host/ttykq_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/ttykqinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/ttykq_board_images)
endif()
# kevent on the devices that are always ready.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(devkqinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/devkq_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME kqueue_board.always_ready_devices_answer_read_and_write_notes
    COMMAND python3 ${d}/host/devkq_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/devkqinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/devkq_board_images)
endif()
# Pipes through their file operations over the real VM system.
zorvex_ktest(pipe_test SOURCES ${d}/pipe_test.cc
  LIBS kern_pipe kern_event kern_select kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall
  kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
  kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
# select and poll over pipes, through their system calls.
zorvex_ktest(select_test SOURCES ${d}/select_test.cc
  LIBS kern_pipe kern_event kern_select kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall
  kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
  kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
# Message queues through their system calls.
zorvex_ktest(mqueue_test SOURCES ${d}/mqueue_test.cc
  LIBS kern_mqueue kern_module kern_kobj kern_pipe kern_event kern_select kern_socket kern_uipc tmpfs_env vfs_syscalls
  tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop
  arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
# Asynchronous I/O through its system calls on tmpfs.
zorvex_ktest(aio_test SOURCES ${d}/aio_test.cc
  LIBS kern_aio kern_module kern_kobj kern_pipe kern_event kern_select kern_socket kern_uipc tmpfs_env vfs_syscalls
  tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop
  arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
# kqueue and kevent through their system calls, pipes as the objects.
zorvex_ktest(kevent_test SOURCES ${d}/kevent_test.cc
  LIBS kern_pipe kern_event kern_select kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall
  kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
  kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
