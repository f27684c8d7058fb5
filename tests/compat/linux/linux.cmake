# Old-convention Linux ARM programs on the booted board, with the same
# binaries under qemu-arm as the peer.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_linux_emul_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/compat/linux)
  set(out ${ZORVEX_USERPROG_DIR})
  set(cc ${ZORVEX_ARM_CC} ${ZORVEX_USERPROG_FLAGS} -marm -I${d})
  set(mark ${Python3_EXECUTABLE} ${d}/host/oldabi.py)
  add_custom_command(
    OUTPUT ${out}/linux_prog ${out}/linux_osabi3 ${out}/linux_word2 ${out}/linux_nonote
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${cc} -o ${out}/linux_prog.elf ${d}/linux_crt0.S ${d}/linux_note.S ${d}/linux_sigasm.S ${d}/linux_prog.c -lgcc
    COMMAND ${cc} -o ${out}/linux_osabi.elf ${d}/linux_crt0.S ${d}/linux_note.S ${d}/linux_osabi.c -lgcc
    COMMAND ${mark} ${out}/linux_prog.elf ${out}/linux_prog
    COMMAND ${mark} ${out}/linux_osabi.elf ${out}/linux_osabi3 osabi3
    COMMAND ${mark} ${out}/linux_osabi.elf ${out}/linux_word2 word2
    COMMAND ${mark} ${out}/linux_osabi.elf ${out}/linux_nonote nonote
    DEPENDS ${d}/linux_crt0.S ${d}/linux_note.S ${d}/linux_sigasm.S ${d}/linux_prog.c ${d}/linux_osabi.c
      ${d}/linux_sys.h ${d}/host/oldabi.py
    COMMENT "Old-convention Linux ARM programs"
    VERBATIM)
  # Programs naming an interpreter, and interpreters tagged by where the
  # test puts them.
  set(shared -march=armv5te -O2 -ffreestanding -nostdlib -fPIC -shared -Wl,-Bsymbolic
    -Wl,-e,_start -Wl,--build-id=none -Wl,-z,noexecstack)
  add_custom_command(
    OUTPUT ${out}/linux_interp1 ${out}/linux_interp2 ${out}/linux_sh ${out}/linux_true
      ${out}/linux_ld_emul ${out}/linux_ld_root
      ${out}/linux_ld_root3
    COMMAND ${cc} -DSTEP=1 -o ${out}/linux_interp1.elf ${d}/linux_crt0.S ${d}/linux_note.S
      ${d}/linux_interp_path2.S ${d}/linux_interp_prog.c -lgcc
    COMMAND ${cc} -DSTEP=2 -o ${out}/linux_interp2.elf ${d}/linux_crt0.S ${d}/linux_note.S
      ${d}/linux_interp_path3.S ${d}/linux_interp_prog.c -lgcc
    COMMAND ${cc} -o ${out}/linux_sh.elf ${d}/linux_sh_crt0.S ${d}/linux_note.S ${d}/linux_sh.c -lgcc
    COMMAND ${mark} ${out}/linux_sh.elf ${out}/linux_sh
    COMMAND ${cc} -o ${out}/linux_true.elf ${d}/linux_crt0.S ${d}/linux_note.S ${d}/linux_true.c -lgcc
    COMMAND ${mark} ${out}/linux_true.elf ${out}/linux_true
    COMMAND ${mark} ${out}/linux_interp1.elf ${out}/linux_interp1
    COMMAND ${mark} ${out}/linux_interp2.elf ${out}/linux_interp2
    COMMAND ${ZORVEX_ARM_CC} ${shared} "-DTAG=\"emul\"" -o ${out}/linux_ld_emul ${d}/linux_interp.S
    COMMAND ${ZORVEX_ARM_CC} ${shared} "-DTAG=\"root\"" -o ${out}/linux_ld_root ${d}/linux_interp.S
    COMMAND ${ZORVEX_ARM_CC} ${shared} "-DTAG=\"root .so.3\"" -o ${out}/linux_ld_root3
      ${d}/linux_interp.S
    DEPENDS ${d}/linux_crt0.S ${d}/linux_note.S ${d}/linux_interp_path2.S ${d}/linux_interp_path3.S
      ${d}/linux_interp_prog.c ${d}/linux_interp.S ${d}/linux_sys.h ${d}/host/oldabi.py
      ${d}/linux_sh_crt0.S ${d}/linux_sh.c ${d}/linux_true.c
    COMMENT "Old-convention Linux ARM programs with interpreters"
    VERBATIM)
  # The register requests of process tracing against a child.
  add_custom_command(OUTPUT ${out}/linux_ptrace
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${cc} -o ${out}/linux_ptrace.elf ${d}/linux_crt0.S ${d}/linux_note.S ${d}/linux_ptrace.c -lgcc
    COMMAND ${mark} ${out}/linux_ptrace.elf ${out}/linux_ptrace
    DEPENDS ${d}/linux_crt0.S ${d}/linux_note.S ${d}/linux_ptrace.c ${d}/linux_sys.h ${d}/host/oldabi.py
    COMMENT "Old-convention Linux ARM tracer"
    VERBATIM)
  add_custom_target(userprog_linux_emul ALL DEPENDS ${out}/linux_prog ${out}/linux_osabi3
    ${out}/linux_word2 ${out}/linux_nonote ${out}/linux_interp1 ${out}/linux_ld_emul
    ${out}/linux_ptrace)
  zorvex_userprog(linux_preinit ARM ${d}/preinit.c ${d}/preinit_sys.S)
  add_dependencies(userprog_linux_emul userprog_linux_preinit)
  set(args ${CMAKE_BINARY_DIR} ${out} "${ZORVEX_QEMU_ARM}")
  add_test(NAME linux_emul.old_convention_program_as_init_on_the_board
    COMMAND ${Python3_EXECUTABLE} ${d}/host/linux_board_test.py ${args} board)
  add_test(NAME linux_emul.register_requests_of_a_tracer_against_its_child
    COMMAND ${Python3_EXECUTABLE} ${d}/host/linux_ptrace_test.py
      ${CMAKE_BINARY_DIR}/zorvex-DE2120-wd0e ${out})
  set_tests_properties(linux_emul.register_requests_of_a_tracer_against_its_child
    PROPERTIES TIMEOUT 120)
  if(ZORVEX_QEMU_ARM)
    add_test(NAME linux_emul.the_same_output_under_qemu_arm
      COMMAND ${Python3_EXECUTABLE} ${d}/host/linux_board_test.py ${args} compare)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_linux_emul_tests)
# The signal-set conversions on their own.
zorvex_ktest(linux_sigset_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_sigset_test.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_sigset.cc
  LIBS sync_env kern_sync arch_arm kern_prf)
# The OSS sound commands over a sound device the test plays.
function(zorvex_oss_test)
  zorvex_ktest(oss_test SOURCES ${PROJECT_SOURCE_DIR}/tests/compat/linux/oss_test.cc
      ${PROJECT_SOURCE_DIR}/compat/ossaudio/ossaudio.cc
    LIBS ${VFS_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_oss_test)
# Commands handed to the native device with their direction bits turned.
function(zorvex_linux_ioctl_test)
  zorvex_ktest(linux_ioctl_test SOURCES ${PROJECT_SOURCE_DIR}/tests/compat/linux/ioctl_test.cc
      ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_ioctl.cc
      ${PROJECT_SOURCE_DIR}/compat/ossaudio/ossaudio.cc
    LIBS ${VFS_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_linux_ioctl_test)
# The System V IPC row on the SheevaPlug (the kernel with System V IPC),
# from its card, with the same program under qemu-arm as the peer.
function(zorvex_linux_ipc_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-SHEEVAPLUG-ld0e AND TARGET userprog_linux_preinit))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/compat/linux)
  set(out ${ZORVEX_USERPROG_DIR})
  add_custom_command(
    OUTPUT ${out}/linux_ipc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${ZORVEX_ARM_CC} ${ZORVEX_USERPROG_FLAGS} -marm -I${d} -o ${out}/linux_ipc.elf
      ${d}/linux_crt0.S ${d}/linux_note.S ${d}/linux_ipc.c -lgcc
    COMMAND ${Python3_EXECUTABLE} ${d}/host/oldabi.py ${out}/linux_ipc.elf ${out}/linux_ipc
    DEPENDS ${d}/linux_crt0.S ${d}/linux_note.S ${d}/linux_ipc.c ${d}/linux_sys.h
      ${d}/host/oldabi.py
    COMMENT "Old-convention Linux ARM program of the IPC row"
    VERBATIM)
  add_custom_target(userprog_linux_ipc ALL DEPENDS ${out}/linux_ipc)
  add_test(NAME linux_ipc.the_ipc_row_on_the_sheevaplug_and_under_qemu_arm
    COMMAND ${Python3_EXECUTABLE} ${d}/host/linux_ipc_test.py
      $<TARGET_FILE:zorvex-SHEEVAPLUG-ld0e> ${out} "${ZORVEX_QEMU_ARM}")
  set_tests_properties(linux_ipc.the_ipc_row_on_the_sheevaplug_and_under_qemu_arm
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_linux_ipc_tests)
# The IPC records' conversions, with a bounded fuzz of random records.
zorvex_ktest(linux_ipc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_ipc_test.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_ipc_conv.cc
  LIBS sync_env kern_sync arch_arm kern_prf)
# The socket row on local sockets over tmpfs, and the interface commands.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(linux_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_socket_test.cc
      ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_socket.cc
    LIBS net_if kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
    kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
    kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()
# The file rows on tmpfs: open flags, the stat layouts, directory records,
# locks, offsets, pipes and file-system records.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(linux_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_file_test.cc
      ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_file.cc
      ${PROJECT_SOURCE_DIR}/compat/common/compat_exec.cc
    LIBS kern_pipe kern_select kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
    kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
    kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()
# The credential and limit rows on a process of the test.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(linux_cred_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_cred_test.cc
      ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_cred.cc
    LIBS tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc
    secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
    kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()
# The signal rows, the frame and the entry's tables on a process of the test.
zorvex_ktest(linux_signal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_signal_test.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_signal.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_sigset.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/arch/arm/linux_syscall.cc
  LIBS sig_env kern_sig proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The rows that hand their work to a native call, against recording
# stand-ins of those calls.
zorvex_kernel_library(linux_rows_standins SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/linux_rows_standins.cc)
zorvex_ktest(linux_rows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_rows_test.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_sched.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_time.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_misc.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_futex.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_sigset.cc
  LIBS linux_rows_standins proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The stand-ins come first and take the place of the native calls that the
# libraries' objects define beside what the rows need.
target_link_options(linux_rows_test PRIVATE -Wl,--allow-multiple-definition)
# The exec entry: the probe, the auxiliary vector, the LWP records and the
# module's set-up.
zorvex_kernel_library(linux_exec_standins SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/linux_exec_standins.cc)
zorvex_ktest(linux_exec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_exec_test.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_exec.cc
  LIBS linux_exec_standins proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
target_link_options(linux_exec_test PRIVATE -Wl,--allow-multiple-definition)
# The IPC row against recording facilities.
zorvex_ktest(linux_ipc_row_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_ipc_row_test.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_ipc.cc
    ${PROJECT_SOURCE_DIR}/compat/linux/common/linux_ipc_conv.cc
  LIBS proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf)
