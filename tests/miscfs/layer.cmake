# The layered file systems on the booted board, from an ARM program.
if(ZORVEX_ARM_CC AND EXISTS ${PROJECT_SOURCE_DIR}/miscfs/nullfs/null.h)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(layer ARM ${CMAKE_CURRENT_LIST_DIR}/layer_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_asm.S)
  add_test(NAME layerfs.null_overlay_umap_union_views_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/layer_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/layer.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/layer_images)
  set_tests_properties(layerfs.null_overlay_umap_union_views_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
# The core through kernel entry points.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake AND EXISTS ${PROJECT_SOURCE_DIR}/miscfs/nullfs/null.h)
  zorvex_ktest(layerfs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layer_test.cc
    LIBS tmpfs_env nullfs umapfs overlay union layerfs vfs_xattr vfs_syscalls tmpfs kern_syscall kern_vfs
      devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop
      arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
endif()
