# UTF-8/UTF-16 name conversion, part of the kernel library.
zorvex_kernel_sources(libkern ${CMAKE_CURRENT_LIST_DIR}/utf16.cc)
