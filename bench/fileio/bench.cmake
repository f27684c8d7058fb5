# File write + fsync and read on the booted board (zorvex-DE2120-wd0e with a
# root image whose init is the benchmark program) against the same program
# under qemu-arm on host files. A script in the benchmark directory, as
# bench.sh runs every executable there.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_FILEIO_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_fileio)
  if(NOT (ZORVEX_ARM_CC AND ZORVEX_QEMU_ARM AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_FILEIO_DIR})
  set(mib 768)
  set(passes 16)
  zorvex_userprog(fileio ARM ${b}/fileio.c ${b}/fileio_sys.S DEFINES FILE_MIB=${mib}
    READ_PASSES=${passes})
  zorvex_bench_script(bench_fileio_boot
    "${b}/fileio_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/fileio.zorvex.elf ${ZORVEX_USERPROG_DIR}/fileio.linux.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_QEMU_ARM} ${mib} ${passes} \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_fileio)
