# The Linux emulation: its system-call table, generated from the ARM list,
# the entry, and the rows' handlers.
set(d ${CMAKE_CURRENT_LIST_DIR})
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(LINUX_SYSENT ${CMAKE_BINARY_DIR}/gen/compat/linux/linux_sysent.cc)
add_custom_command(
  OUTPUT ${LINUX_SYSENT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gen/compat/linux
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/makesyscalls.py
    ${d}/arch/arm/syscalls.master --emul linux --table ${LINUX_SYSENT}
    --name compat/linux/arch/arm/syscalls.master
  DEPENDS ${d}/arch/arm/syscalls.master ${CMAKE_SOURCE_DIR}/tools/makesyscalls.py
  COMMENT "Linux system-call table"
  VERBATIM)
zorvex_kernel_library(compat_linux SOURCES
  ${d}/common/linux_exec.cc
  ${d}/common/linux_misc.cc
  ${d}/common/linux_file.cc
  ${d}/common/linux_ioctl.cc
  ${d}/common/linux_signal.cc
  ${d}/common/linux_sigset.cc
  ${d}/common/linux_sched.cc
  ${d}/common/linux_futex.cc
  ${d}/common/linux_cred.cc
  ${d}/common/linux_time.cc
  ${d}/common/linux_socket.cc
  ${CMAKE_SOURCE_DIR}/compat/ossaudio/ossaudio.cc
  ${d}/arch/arm/linux_syscall.cc
  ${d}/arch/arm/linux_ptrace.cc
  ${LINUX_SYSENT}
  DEPS kern_vfs kern_module)
zorvex_vnode_if_header(compat_linux)
# The IPC row, where the kernel has the System V IPC it carries out.
zorvex_kernel_library(compat_linux_ipc SOURCES ${d}/common/linux_ipc.cc
  ${d}/common/linux_ipc_conv.cc
  DEPS compat_linux kern_sysv_ipc kern_sysv_sem kern_sysv_msg kern_sysv_shm)
