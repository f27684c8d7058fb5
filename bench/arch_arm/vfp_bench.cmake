# Double-precision loops in two processes on the VFP unit of the booted
# RPI (ARM1176) against the same program's Linux build under qemu-arm.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_VFP_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_vfp)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-RPI))
    return()
  endif()
  zorvex_userprog(vfpbench ARM ${PROJECT_SOURCE_DIR}/tests/userprog/vfp_two_prog.c
    DEFINES VFP_BENCH=1 CFLAGS -mfpu=vfp -mfloat-abi=softfp -fno-math-errno)
  zorvex_bench_script(bench_vfp_boot
    "${ZORVEX_BENCH_VFP_DIR}/vfp_bench.py $<TARGET_FILE:zorvex-RPI> ${ZORVEX_USERPROG_DIR}/vfpbench.zorvex.elf ${ZORVEX_USERPROG_DIR}/vfpbench.linux.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_QEMU_ARM} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_vfp)
