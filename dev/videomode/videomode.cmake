# EDID parsing, the standard video modes and GTF timing.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_videomode SOURCES ${d}/edid.cc ${d}/videomode.cc ${d}/vesagtf.cc)
