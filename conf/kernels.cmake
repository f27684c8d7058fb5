# Kernel images: one host executable per configuration and root device.
# The host program (sim/main) plays the board's boot loader.

# zorvex_kernel_image(NAME BOARD board LIBS kernel libraries...)
# [NEEDED libraries...]: linked as usual, for what the others reach.
function(zorvex_kernel_image name)
  cmake_parse_arguments(ZI "" "BOARD" "LIBS;NEEDED" ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/sim/main/boot.cc)
  target_compile_options(${name} PRIVATE ${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS})
  target_compile_definitions(${name} PRIVATE ZORVEX_BOARD="${ZI_BOARD}")
  zorvex_link_whole(${name} ${ZI_LIBS} libkern)
  target_link_libraries(${name} PRIVATE ${ZI_NEEDED} sim_boards)
endfunction()

zorvex_kernel_library(brimos_de2120 SOURCES
  ${PROJECT_SOURCE_DIR}/arch/brimos/de2120/de2120_start.cc)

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
  zorvex_kernel_library(ioconf_${name} SOURCES
    ${out}/ioconf.cc ${out}/devsw.cc ${out}/config_file.cc)
  foreach(image ${ZCONFIG_IMAGES})
    zorvex_kernel_library(root_${image} SOURCES ${out}/root_${image}.cc)
    zorvex_kernel_image(${image} BOARD ${ZC_BOARD}
      LIBS ${ZC_LIBS} ioconf_${name} root_${image} NEEDED ${ZCONFIG_LIBS})
  endforeach()
  set(ZCONFIG_${name}_LIBS ${ZCONFIG_LIBS} PARENT_SCOPE)
  set(ZCONFIG_${name}_IMAGES ${ZCONFIG_IMAGES} PARENT_SCOPE)
endfunction()

# Weak stand-ins for services the images reach before they are built.
zorvex_kernel_library(de2120_stand_ins SOURCES ${PROJECT_SOURCE_DIR}/conf/stand_ins.cc)

zorvex_configuration(DE2120 BOARD DE2120 LIBS brimos_de2120 de2120_stand_ins)
