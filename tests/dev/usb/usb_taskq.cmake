# The shared USB task threads over the DE2120's two buses, on the whole
# boot (the image's libraries, known once conf/ is read).
set(ZORVEX_USB_TASKQ_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_usb_taskq_test)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_ktest(usb_taskq_test SOURCES ${ZORVEX_USB_TASKQ_DIR}/usb_taskq_test.cc
    LIBS ${libs}
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/brimos/de2120/host/boot_hook.cc)
endfunction()
cmake_language(DEFER CALL zorvex_usb_taskq_test)
