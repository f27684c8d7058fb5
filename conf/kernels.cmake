# Kernel images: one host executable per configuration and root device.
# The host program (sim/main) plays the board's boot loader.

# zorvex_kernel_image(NAME BOARD board LIBS kernel libraries...)
# The image links the libraries' twins built without kernel assertions.
function(zorvex_kernel_image name)
  cmake_parse_arguments(ZI "" "BOARD" "LIBS" ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/sim/main/boot.cc)
  target_compile_options(${name} PRIVATE ${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS})
  target_compile_definitions(${name} PRIVATE ZORVEX_BOARD="${ZI_BOARD}")
  set(libs "")
  foreach(lib ${ZI_LIBS} libkern)
    list(APPEND libs ${lib}_image)
  endforeach()
  zorvex_link_whole(${name} ${libs})
  target_link_libraries(${name} PRIVATE sim_boards)
  # The archives it is linked from, for the report's count of weak
  # references by kind.
  set(files "")
  foreach(lib ${libs})
    string(APPEND files "$<TARGET_FILE:${lib}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/conf/${name}.libs CONTENT "${files}")
  # The image's own symbols into its symbol area, for the debugger and
  # /dev/ksyms.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/fill-symtab.py $<TARGET_FILE:${name}>
    VERBATIM)
  # Beside the image: what it holds and what it does not contain.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/image-report.py
      --libs ${CMAKE_BINARY_DIR}/conf/${name}.libs $<TARGET_FILE:${name}>
      ${PROJECT_SOURCE_DIR}/conf/files ${CMAKE_BINARY_DIR}
      ${PROJECT_SOURCE_DIR}/tools/image-refs.allowed
    VERBATIM)
endfunction()

# The board's start-up code and the ARM port's machine-dependent services.
set(d ${PROJECT_SOURCE_DIR}/arch)
zorvex_kernel_library(brimos_de2120 SOURCES
  ${d}/brimos/de2120/de2120_start.cc
  ${d}/brimos/de2120/de2120_machdep.cc
  ${d}/arm/arm32/arm32_machdep.cc
  ${d}/arm/arm32/bootconfig.cc
  ${d}/arm/arm32/stubs.cc
  DEPS arch_marvell arch_arm kern_prf libprop)
# The reboot path names the file systems' way down (sys/mount.h, which
# needs the generated vnode operations header) without linking them; the
# header is known once kern/ is read.
zorvex_vnode_if_header(brimos_de2120)

# The machdep sysctl subtree.
zorvex_kernel_library(arch_arm_sysctl SOURCES ${d}/arm/arm32/arm32_sysctl.cc
  DEPS kern_sysctl_base arch_arm)

# The clock interrupt until autoconfiguration attaches the timers.
zorvex_kernel_library(brimos_de2120_clock SOURCES ${d}/brimos/de2120/de2120_clock.cc
  DEPS arch_marvell arch_arm)

# zorvex_configuration(NAME BOARD board LIBS board libraries...)
# Runs the configuration generator on conf/NAME: its tables become the
# library ioconf_NAME, and each root device of the configuration one
# kernel image linking the libraries the configuration selects.
function(zorvex_configuration name)
  cmake_parse_arguments(ZC "" "BOARD" "LIBS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/conf/${name})
  set(gen ${PROJECT_SOURCE_DIR}/tools/config/zconfig.py)
  file(GLOB inputs ${PROJECT_SOURCE_DIR}/conf/*)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${gen} ${inputs})
  execute_process(COMMAND python3 ${gen} --quiet --root ${PROJECT_SOURCE_DIR}
      --majors ${PROJECT_SOURCE_DIR}/conf/majors.${name} --outdir ${out}
      ${PROJECT_SOURCE_DIR}/conf/${name}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuration ${name}: ${err}")
  endif()
  include(${out}/config.cmake)
  # The device switches apart, for what needs the majors without the
  # configuration's drivers.
  zorvex_kernel_library(devsw_${name} SOURCES ${out}/devsw.cc)
  # For the tests that take the table with only some of the drivers: the
  # others' switches answer as absent devices.
  zorvex_kernel_library(devsw_${name}_stubs SOURCES ${out}/devsw_stubs.cc)
  zorvex_kernel_library(ioconf_${name} SOURCES ${out}/ioconf.cc ${out}/config_file.cc
    DEPS devsw_${name})
  foreach(image ${ZCONFIG_IMAGES})
    zorvex_kernel_library(root_${image} SOURCES ${out}/root_${image}.cc)
    zorvex_kernel_image(${image} BOARD ${ZC_BOARD}
      LIBS ${ZC_LIBS} ioconf_${name} root_${image} ${ZCONFIG_LIBS})
  endforeach()
  set(ZCONFIG_${name}_LIBS ${ZCONFIG_LIBS} PARENT_SCOPE)
  set(ZCONFIG_${name}_IMAGES ${ZCONFIG_IMAGES} PARENT_SCOPE)
endfunction()

# The board's own libraries; conf/files selects the rest.
set(ZORVEX_DE2120_BOARD_LIBS brimos_de2120 brimos_de2120_clock arch_arm_trap arch_arm_vmapbuf
  arch_arm_sysctl kern_standins)
zorvex_configuration(DE2120 BOARD DE2120 LIBS ${ZORVEX_DE2120_BOARD_LIBS})
# The default image's libraries, for what links the kernel as it boots,
# less the root mount: such a kernel boots to the scheduler loop without a
# root file system and without a first process (the images' own boots, with
# their root, are tested through the executables).
set(ZORVEX_DE2120_LIBS ${ZORVEX_DE2120_BOARD_LIBS} ioconf_DE2120 root_zorvex-DE2120
  ${ZCONFIG_DE2120_LIBS})
list(REMOVE_ITEM ZORVEX_DE2120_LIBS kern_vfs_root)
