# The ATA layer, the Marvell SATA controller and the ATA disk driver on the
# DE2120 image with disk images behind its SATA ports.
add_test(NAME wd_image.boot_with_disks_attaches_wd0_with_its_capacity
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/wd_image_test.py $<TARGET_FILE:zorvex-DE2120>)
