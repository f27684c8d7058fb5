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
  zorvex_userprog(uvideofps ARM ${b}/fps.c DEFINES FRAMES=60)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_uvideo_fps
    CONTENT "#!/bin/sh\nexec python3 ${b}/fps_bench.py $<TARGET_FILE:zorvex-DE2120-wd0e> ${ZORVEX_USERPROG_DIR}/uvideofps.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
cmake_language(DEFER CALL zorvex_bench_uvideo)
