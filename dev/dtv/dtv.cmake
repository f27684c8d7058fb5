# The digital-TV framework's fixed-point logarithm.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_dtv_math SOURCES ${d}/dtv_math.cc)
