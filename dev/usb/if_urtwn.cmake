# The RTL8188CU/RTL8192CU's rules that need no device (the driver is not
# built yet).
zorvex_kernel_library(dev_urtwn_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_urtwn_desc.cc)
