# 640x480 YUY2 frames a second through /dev/video0 from the isochronous
# video-class camera model and from the PS Eye model over bulk, against
# ugen's bulk loopback moving the same bytes in the same run.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_UVIDEO_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_uvideo)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(b ${ZORVEX_BENCH_UVIDEO_DIR})
  # FRAMES as fps_bench.py has it.
  zorvex_userprog(uvideofps ARM ${b}/fps.c DEFINES FRAMES=480)
  zorvex_bench_script(bench_uvideo_fps
    "${b}/fps_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/uvideofps.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_uvideo)
