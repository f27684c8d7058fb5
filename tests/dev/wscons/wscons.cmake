# Keymaps and compose sequences through their entry points.
zorvex_ktest(wskbdutil_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wskbdutil_test.cc
  LIBS dev_wskbdutil kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_expect_failure(wskbdutil.eleven_descriptions_deep_is_fatal
  "wskbd_load_keymap: 4096: recursion too deep"
  $<TARGET_FILE:wskbdutil_test> --gtest_also_run_disabled_tests
  --gtest_filter=wskbdutil.DISABLED_eleven_descriptions_deep_is_fatal)
# The input event queue through its entry points.
zorvex_ktest(wsevent_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsevent_test.cc
  LIBS dev_wsevent kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_vnode_if_header(wsevent_test)
# Key translation without the keyboard class.
zorvex_ktest(wskbd_translate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wskbd_translate_test.cc
  LIBS dev_wskbdutil kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The pointer class's input path and repeat.
zorvex_ktest(wsmouse_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsmouse_test.cc
  LIBS dev_wsmouse dev_wsevent kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The get-EDID request.
zorvex_ktest(wsdisplay_util_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsdisplay_util_test.cc
  LIBS dev_wsdisplay_util libprop prop_fixture mem_km_fixture sync_env kern_mem kern_sync
    arch_arm kern_prf)
# The display class on a test display driver, over the terminal core.
zorvex_ktest(wsdisplay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsdisplay_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/twsdisplay.cc ${CMAKE_CURRENT_LIST_DIR}/twsdisplay_boot.cc
  LIBS dev_wsdisplay dev_wsevent dev_wsemul dev_wsfont kern_autoconf devsw_none libprop
    tty_env kern_tty proc_env kern_proc secmodel thread_env kern_thread kern_mem
    mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_vnode_if_header(wsdisplay_test)
# The keyboard class and the multiplexer on test keyboards and the test display.
zorvex_ktest(wsinput_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsinput_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/twsdisplay.cc ${CMAKE_CURRENT_LIST_DIR}/twsdisplay_boot.cc
  ${CMAKE_CURRENT_LIST_DIR}/twskbd.cc ${CMAKE_CURRENT_LIST_DIR}/twsmouse.cc
  LIBS dev_wskbd dev_wsmux dev_wsmouse_dev dev_wsmouse dev_wsdisplay dev_wskbdutil dev_wsevent dev_wsemul dev_wsfont
    kern_autoconf devsw_none libprop tty_env kern_tty proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/tick_hook.cc)
zorvex_vnode_if_header(wsinput_test)
# What a program sees, through the system calls on tmpfs device nodes.
function(zorvex_wscons_arm_test)
  if(ZORVEX_ARM_CC AND DEFINED TMPFS_CALL_LIBS)
    set(d ${CMAKE_SOURCE_DIR}/tests/dev/wscons)
    set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
    zorvex_userprog(wscons ARM ${d}/wscons_prog.c)
    zorvex_ktest(wscons_arm_test
      SOURCES ${d}/wscons_arm_test.cc ${d}/twsdisplay.cc ${d}/twskbd.cc ${a}/trap_env_vm.cc
        ${a}/trap_image.cc ${a}/trap_fdout.cc
      LIBS tsup_prog tsup_fs arch_arm_trap dev_wskbd dev_wsmux dev_wsdisplay dev_wskbdutil
        dev_wsevent dev_wsemul dev_wsfont kern_tty ${TMPFS_CALL_LIBS}
      HOST ${a}/host/trap_prog.cc)
    target_compile_definitions(wscons_arm_test PRIVATE
      ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
    add_dependencies(wscons_arm_test userprog_wscons)
    zorvex_vnode_if_header(wscons_arm_test)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_wscons_arm_test)
# The multiplexer from the first program of a root image.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(wsmuxprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/wsmux_prog.c)
  add_test(NAME wsmux_board.members_and_queue_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/wsmux_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/wsmuxprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(wsmux_board.members_and_queue_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
# The display class over the raster console: pictures compared with the
# host's rendering (tests/dev/rasops/host).
zorvex_ktest(wsdisplay_fb_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsdisplay_fb_test.cc
  LIBS dev_wsdisplay dev_wsdisplay_util dev_rasops dev_wsevent dev_wsemul dev_wsfont
    kern_autoconf devsw_none libprop tty_env kern_tty proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_SOURCE_DIR}/tests/dev/rasops/host/picture.cc)
# picture.cc takes its script and folder from the raster tests' definitions.
zorvex_vnode_if_header(wsdisplay_fb_test)
# The VT100 emulation on a recording screen; streams replayed by the host's
# own terminal screen (host/vt100_peer.py) and compared cell by cell; the
# vttest screens recorded by host/vttest_record.py.
zorvex_ktest(wsemul_vt100_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsemul_vt100_test.cc
  LIBS dev_wsemul kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/vt100_peer.cc)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/host/vt100_peer.cc TARGET_DIRECTORY
  wsemul_vt100_test APPEND PROPERTY
  COMPILE_DEFINITIONS VT100_PEER="${CMAKE_CURRENT_LIST_DIR}/host/vt100_peer.py"
  VT100_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/vttest")
zorvex_expect_failure(wsemul_vt100.kernel_output_on_other_screen_is_fatal
  "wsemul_vt100_output: kernel output, not console"
  $<TARGET_FILE:wsemul_vt100_test> --gtest_also_run_disabled_tests
  --gtest_filter=wsemul_vt100.DISABLED_kernel_output_on_other_screen_is_fatal)
# Virtual consoles on a raster record in memory; the VT100 text they keep
# is compared with the host's terminal (host/vt100_peer.py).
zorvex_ktest(wsdisplay_vcons_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsdisplay_vcons_test.cc
  LIBS dev_wsdisplay_vcons dev_rasops dev_wsemul dev_wsfont kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf
  HOST ${CMAKE_CURRENT_LIST_DIR}/host/vt100_peer.cc)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/host/vt100_peer.cc TARGET_DIRECTORY
  wsdisplay_vcons_test APPEND PROPERTY
  COMPILE_DEFINITIONS VT100_PEER="${CMAKE_CURRENT_LIST_DIR}/host/vt100_peer.py"
  VT100_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/vttest")
# The System V virtual-terminal requests on the test display.
zorvex_ktest(wsdisplay_usl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsdisplay_usl_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/twsdisplay.cc ${CMAKE_CURRENT_LIST_DIR}/twsdisplay_boot.cc
  LIBS dev_wsdisplay_usl dev_wsdisplay dev_wsevent dev_wsemul dev_wsfont kern_autoconf
    devsw_none libprop tty_env kern_tty proc_env kern_proc secmodel thread_env kern_thread
    kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_vnode_if_header(wsdisplay_usl_test)
