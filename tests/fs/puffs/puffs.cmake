zorvex_ktest(puffs_proto_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/puffs_proto_test.cc LIBS puffs_proto)
zorvex_vnode_if_header(puffs_proto_tests)
