# Property-list tests; the XML ones against python3's plistlib and xmllint.
set(t ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(prop_fixture SOURCES ${t}/prop_fixture.cc)
zorvex_ktest(prop_test SOURCES
  ${t}/prop_object_test.cc
  ${t}/prop_xml_test.cc
  ${t}/prop_deep_test.cc
  ${t}/prop_kern_test.cc
  HOST ${t}/host/plist_peer.cc
  LIBS libprop prop_fixture mem_km_fixture sync_env kern_mem kern_sync arch_arm kern_prf)
target_compile_definitions(prop_test PRIVATE
  PROP_PEER_SCRIPT="${t}/host/plist_peer.py")
