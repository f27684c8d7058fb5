# The native system-call table, generated from kern/syscalls.master (and
# checked against the argument records of sys/syscallargs.h), the answers
# of empty slots and the native emulation record.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(KERN_SYSCALL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KERN_SYSENT ${CMAKE_BINARY_DIR}/gen/kern/init_sysent.cc)
add_custom_command(
  OUTPUT ${KERN_SYSENT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gen/kern
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/makesyscalls.py
    ${KERN_SYSCALL_DIR}/syscalls.master --table ${KERN_SYSENT}
    --args ${CMAKE_SOURCE_DIR}/sys/syscallargs.h
  DEPENDS ${KERN_SYSCALL_DIR}/syscalls.master ${CMAKE_SOURCE_DIR}/sys/syscallargs.h
    ${CMAKE_SOURCE_DIR}/tools/makesyscalls.py
  COMMENT "System-call table"
  VERBATIM)
zorvex_kernel_library(kern_syscall SOURCES
  ${KERN_SYSCALL_DIR}/kern_syscall.cc
  ${KERN_SYSENT})

add_test(NAME build.syscall_numbers_follow_the_master_list
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/makesyscalls.py
    ${KERN_SYSCALL_DIR}/syscalls.master --check-header ${CMAKE_SOURCE_DIR}/sys/syscall.h)
