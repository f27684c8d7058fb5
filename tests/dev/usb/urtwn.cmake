# The RTL8188CU/RTL8192CU's rules that need no device.
zorvex_ktest(urtwn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/urtwn_test.cc LIBS dev_urtwn_desc)
