# The module system with fixture modules and a fixture linker.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(module_test SOURCES ${d}/module_test.cc
  LIBS kern_module vfs_env kern_vfs devsw_none kern_autoconf libprop kern_syscall proc_env
  kern_proc secmodel
  thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The built-in modules' records and the entry that places them.
zorvex_ktest(builtin_module_test SOURCES ${d}/builtin_test.cc
  LIBS kern_module kern_kobj vfs_env kern_vfs devsw_none kern_autoconf libprop kern_syscall proc_env
  kern_proc secmodel
  thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(cpufreq_test SOURCES ${d}/cpufreq_test.cc
  LIBS kern_cpufreq thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
  kern_prf)
zorvex_ktest(firmload_test SOURCES ${d}/firmload_test.cc
  LIBS kern_firmload vfs_env kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc secmodel
  thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The symbol table over tables from ARM objects, checked by readelf and nm.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  set(objdir ${CMAKE_BINARY_DIR}/ksyms_objs)
  set(objs "")
  foreach(o ksyms_kernel_obj ksyms_module_obj)
    add_custom_command(OUTPUT ${objdir}/${o}.o
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${ZORVEX_ARM_CC} -O1 -fno-common -c ${d}/${o}.c -o ${objdir}/${o}.o
      DEPENDS ${d}/${o}.c VERBATIM)
    list(APPEND objs ${objdir}/${o}.o)
  endforeach()
  add_custom_target(ksyms_objs DEPENDS ${objs})
  zorvex_ktest(ksyms_test SOURCES ${d}/ksyms_test.cc
    LIBS kern_ksyms kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc secmodel
    thread_env kern_thread kern_mem mem_km_fixture
    sync_env kern_sync arch_arm kern_prf
    HOST ${d}/host/ksyms_host.cc)
  target_compile_definitions(ksyms_test PRIVATE ZORVEX_KSYMS_OBJ_DIR="${objdir}"
    ZORVEX_KSYMS_CHECK="${d}/host/ksyms_check.py")
  add_dependencies(ksyms_test ksyms_objs)
endif()
# modctl and a reserved slot from the first program of a root image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(modctlinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/modctl_prog.c)
  add_test(NAME modctl_board.modules_listed_loaded_and_unloaded_from_a_program
    COMMAND python3 ${d}/host/modctl_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/modctlinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/modctl_board_images)
endif()
