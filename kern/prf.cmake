# Kernel messages: printf and panic, the message buffer and log device, the
# console multiplexer, and the start-up spine that calls them first.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_prf SOURCES
  ${d}/subr_prf.cc
  ${d}/subr_hexdump.cc
  ${d}/subr_msgbuf.cc
  ${d}/subr_log.cc
  ${d}/cons.cc
  ${d}/cons_dev.cc
  ${d}/init_main.cc
  DEPS kern_sync arch_arm
)
# Weak stand-ins for what kernel images need of subsystems not yet built.
zorvex_kernel_library(kern_standins SOURCES ${d}/init_standins.cc)
# Start-up names the VFS's entry points (sys/mount.h, which needs the
# generated vnode operations header) without linking them.
zorvex_vnode_if_header(kern_prf)
