# The descriptor layer and the VFS core over a small file system in memory.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(vfs_env SOURCES ${d}/vfs_env.cc ${d}/testfs.cc DEPS kern_vfs)
# Device vnodes reach drivers through the switches of the configuration.
set(VFS_TEST_LIBS vfs_env kern_vfs devsw_none kern_autoconf libprop ${PROC_TEST_LIBS})
zorvex_ktest(vfs_descrip_test SOURCES ${d}/descrip_test.cc LIBS ${VFS_TEST_LIBS})
zorvex_ktest(vfs_io_test SOURCES ${d}/io_test.cc LIBS ${VFS_TEST_LIBS})
zorvex_ktest(vfs_vnode_test SOURCES ${d}/vnode_test.cc LIBS ${VFS_TEST_LIBS})
zorvex_ktest(vfs_lookup_test SOURCES ${d}/lookup_test.cc LIBS ${VFS_TEST_LIBS})
zorvex_ktest(vfs_mount_test SOURCES ${d}/mount_test.cc LIBS ${VFS_TEST_LIBS})
