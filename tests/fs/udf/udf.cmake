# UDF over a memory disk, against volumes mkudffs made and the test writer
# filled.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(udf_env SOURCES ${d}/udf_env.cc DEPS tsup_fs udf bio_env kern_vfs)
  set(UDF_TEST_LIBS udf_env udf kern_disk bio_env vfs_env kern_vfs devsw_none kern_autoconf
    libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf)
  zorvex_ktest(udf_test SOURCES ${d}/udf_test.cc LIBS ${UDF_TEST_LIBS}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc ${d}/host/udf_img.cc)
  target_compile_definitions(udf_test PRIVATE UDF_HOST_DIR="${d}/host")
endif()
# The volume in the second partition of the booted board's second disk,
# read by an ARM program.
if(ZORVEX_ARM_CC)
  include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
  zorvex_userprog(udf ARM ${CMAKE_SOURCE_DIR}/tests/userprog/udf_prog.c)
  add_test(NAME udf.a_filled_volume_on_wd1f_reads_as_its_manifest_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/udf_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/udf.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/udf_images)
  set_tests_properties(udf.a_filled_volume_on_wd1f_reads_as_its_manifest_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(udf_names_test SOURCES ${d}/udf_names_test.cc LIBS ${UDF_TEST_LIBS}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(udf_fuzz_test SOURCES ${d}/udf_fuzz_test.cc LIBS ${UDF_TEST_LIBS}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc ${d}/host/udf_img.cc)
  target_compile_definitions(udf_fuzz_test PRIVATE UDF_HOST_DIR="${d}/host")
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(udf_write_test SOURCES ${d}/udf_write_test.cc LIBS ${UDF_TEST_LIBS}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc ${d}/host/udf_img.cc)
  target_compile_definitions(udf_write_test PRIVATE UDF_HOST_DIR="${d}/host")
endif()
# Name changes on fresh volumes of both versions, from an ARM program on
# the booted board; udfinfo and the tree checker read the result.
if(ZORVEX_ARM_CC)
  zorvex_userprog(udf_ns ARM ${CMAKE_SOURCE_DIR}/tests/userprog/udf_ns_prog.c)
  add_test(NAME udf.names_made_linked_renamed_and_removed_on_the_booted_board_check_clean
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/udf_ns_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/udf_ns.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/udf_ns_images)
  set_tests_properties(udf.names_made_linked_renamed_and_removed_on_the_booted_board_check_clean
    PROPERTIES TIMEOUT 300)
endif()
# Files grown out of their entry (after a gap, by a truncation, from a
# full entry) on fresh volumes of both versions and block sizes, from an
# ARM program on the booted board; read back after a fresh mount, udfinfo
# and the tree checker read the result.
if(ZORVEX_ARM_CC)
  zorvex_userprog(udf_grow ARM ${CMAKE_SOURCE_DIR}/tests/userprog/udf_grow_prog.c)
  add_test(NAME udf.files_grown_out_of_their_entry_keep_their_bytes_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/udf_grow_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/udf_grow.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/udf_grow_images)
  set_tests_properties(udf.files_grown_out_of_their_entry_keep_their_bytes_on_the_booted_board
    PROPERTIES TIMEOUT 300)
endif()
