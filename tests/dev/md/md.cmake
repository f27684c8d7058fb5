# The memory disk's unit lifetime: made by the raw open, destroyed by the
# close that leaves it unopened and unconfigured, its kernel memory
# returned by a forced detach; the built-in root image as md0.
zorvex_image_tables(md_rpi_tables zorvex-RPI)
zorvex_ktest(md_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/md_test.cc
  LIBS dev_md dev_md_root kern_disk physio_standins ${md_rpi_tables} kern_tty kern_time kern_proc secmodel
    kern_autoconf libprop thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf)
# Without the image tools the area is empty.
if(ZORVEX_MD_ROOT_IMAGE)
  target_compile_definitions(md_test PRIVATE ZORVEX_MD_ROOT_VOLUME)
endif()
