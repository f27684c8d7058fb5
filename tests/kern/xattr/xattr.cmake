# The extended-attribute calls from an ARM program through the system-call
# table, over the VFS tests' file system with attributes kept in memory.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  set(v ${CMAKE_SOURCE_DIR}/tests/kern/vfs)
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_userprog(xattr ARM ${d}/xattr_prog.c ${d}/xattr_sys.S)
  zorvex_ktest(xattr_arm_test
    SOURCES ${d}/xattr_arm_test.cc ${v}/testfs.cc ${a}/trap_env.cc ${a}/trap_image.cc
      ${a}/trap_fdout.cc
    LIBS tsup_prog tsup_prog_proc arch_arm_trap kern_syscall vfs_xattr kern_vfs devsw_none
      kern_autoconf libprop kern_proc secmodel thread_env kern_thread kern_mem
      mem_km_fixture sync_env kern_lockobj kern_sync arch_arm kern_prf kern_standins
    HOST ${a}/host/trap_prog.cc)
  target_compile_definitions(xattr_arm_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(xattr_arm_test userprog_xattr)
endif()
