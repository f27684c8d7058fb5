# EDID parsing and GTF, against Python-built blocks, edid-decode and a
# Python transcription of the formula (tests/dev/videomode/host).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(edid_test SOURCES ${d}/edid_test.cc
  LIBS dev_videomode sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/edid_host.cc)
set_property(SOURCE ${d}/host/edid_host.cc TARGET_DIRECTORY edid_test APPEND PROPERTY
  COMPILE_DEFINITIONS EDID_BLOCKS="${d}/host/edid_blocks.py")
