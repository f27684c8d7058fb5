# Kernel messages: printf and panic, the message buffer and log device, the
# console multiplexer, and the start-up spine that calls them first.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_prf SOURCES
  ${d}/subr_prf.cc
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
function(zorvex_kern_prf_vnode_if)
  if(DEFINED vnode_if_gen)
    foreach(t kern_prf kern_prf_image)
      target_include_directories(${t} PRIVATE ${vnode_if_gen})
      target_sources(${t} PRIVATE ${vnode_if_gen}/sys/vnode_if.h)
    endforeach()
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_kern_prf_vnode_if)
