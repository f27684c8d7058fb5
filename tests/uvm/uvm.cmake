# Tests of the VM system over the real kernel pmap.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(uvm_env SOURCES ${d}/uvm_env.cc DEPS tsup_vm)
zorvex_ktest(uvm_tests SOURCES
  ${d}/uvm_fault_test.cc
  ${d}/uvm_map_test.cc
  ${d}/uvm_amap_test.cc
  ${d}/uvm_page_test.cc
  ${d}/uvm_km_test.cc
  ${d}/uvm_aobj_test.cc
  ${d}/uvm_pdaemon_test.cc
  ${d}/uvm_loan_test.cc
  LIBS uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
zorvex_ktest(uvm_sysctl_tests SOURCES ${d}/uvm_sysctl_test.cc ${d}/uvm_meter_test.cc
  LIBS uvm_sysctl uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_proc secmodel kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)

# The memory-mapping calls from an ARM program.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  zorvex_userprog(mmap ARM ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_asm.S)
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_ktest(uvm_mmap_arm_tests
    SOURCES ${d}/uvm_mmap_arm_test.cc ${d}/uvm_mmap_files.cc ${a}/trap_env_vm.cc ${a}/trap_image.cc
    LIBS tsup_prog tsup_prog_write uvm_mmap arch_arm_trap kern_syscall uvm_env pmap_fixture uvm libprop arch_arm_pmap
      kern_proc secmodel kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf
    HOST ${a}/host/trap_prog.cc)
  target_compile_definitions(uvm_mmap_arm_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(uvm_mmap_arm_tests userprog_mmap)
endif()
zorvex_ktest(uvm_ubc_tests SOURCES ${d}/uvm_ubc_test.cc ${d}/uvm_pager_test.cc
  LIBS uvm_ubc uvm_mmap kern_vfs devsw_none kern_autoconf uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_proc secmodel kern_thread kern_mem
    sync_env kern_lockobj kern_sync arch_arm kern_prf)

# File mappings on tmpfs from an ARM program.
if(ZORVEX_ARM_CC AND TARGET tmpfs_env)
  zorvex_userprog(mmap_file ARM ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_file_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_asm.S)
  zorvex_ktest(uvm_mmap_file_tests
    SOURCES ${d}/uvm_mmap_file_test.cc ${a}/trap_env_vm.cc ${a}/trap_image.cc
    LIBS tsup_prog uvm_mmap arch_arm_trap ${TMPFS_CALL_LIBS}
    HOST ${a}/host/trap_prog.cc)
  target_compile_definitions(uvm_mmap_file_tests PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(uvm_mmap_file_tests userprog_mmap_file)
endif()

# The mapping calls from the first program of the booted image, and the
# file it wrote through a shared mapping as debugfs reads it.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(vminit ARM ${CMAKE_SOURCE_DIR}/tests/userprog/vm_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_asm.S)
  add_test(NAME uvm_boot.mapping_calls_from_the_first_program
    COMMAND python3 ${d}/host/vm_boot_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/vminit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(uvm_boot.mapping_calls_from_the_first_program PROPERTIES TIMEOUT 120)
endif()

# Wiring sequences from the first program of the booted image: every call
# answers and the process's wired pages come back to none.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(wireinit ARM ${CMAKE_SOURCE_DIR}/tests/userprog/wire_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_asm.S ${CMAKE_SOURCE_DIR}/tests/userprog/proc_asm.S)
  add_test(NAME uvm_boot.wiring_sequences_from_the_first_program
    COMMAND python3 ${d}/host/wire_boot_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/wireinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(uvm_boot.wiring_sequences_from_the_first_program PROPERTIES TIMEOUT 120)
endif()

# Swap areas, pressure and swap-off from the first program of the booted
# image, on a partition of a second disk and on a file of the root.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(swapinit ARM ${CMAKE_SOURCE_DIR}/tests/userprog/swap_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/mmap_asm.S ${CMAKE_SOURCE_DIR}/tests/userprog/proc_asm.S)
  add_test(NAME uvm_boot.swap_from_the_first_program
    COMMAND python3 ${d}/host/swap_boot_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_USERPROG_DIR}/swapinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py 32)
  set_tests_properties(uvm_boot.swap_from_the_first_program PROPERTIES TIMEOUT 300)
endif()

# Swap areas on tmpfs files: sizes, records, allocation, fullness.
if(TARGET tmpfs_env)
  zorvex_ktest(uvm_swap_tests SOURCES ${d}/uvm_swap_test.cc LIBS uvm_swap uvm_ubc kern_physio kern_disk physio_standins ${TMPFS_CALL_LIBS})
endif()
