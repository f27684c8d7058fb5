# Touch-panel calibration, for the touch-screen drivers.
zorvex_kernel_library(dev_tpcalib SOURCES ${CMAKE_CURRENT_LIST_DIR}/tpcalib.cc)
