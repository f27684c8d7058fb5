# Kernel images: one host executable per configuration and root device.
# The host program (sim/main) plays the board's boot loader.

# zorvex_kernel_image(NAME BOARD board [MODEL pic|mask] LIBS kernel libraries...)
# The image links the libraries' twins built without kernel assertions;
# with the mask model of the interrupt levels, their mask-model copies,
# made once every fragment is read (zorvex_mask_copy).
function(zorvex_kernel_image name)
  cmake_parse_arguments(ZI "" "BOARD;MODEL" "LIBS" ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/sim/main/boot.cc)
  target_compile_options(${name} PRIVATE ${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS})
  # The image tells the machine its board, and its own name, which picks
  # the board's default options for it.
  target_compile_definitions(${name} PRIVATE ZORVEX_BOARD="${ZI_BOARD}" ZORVEX_IMAGE="${name}")
  set(twin _image)
  if(ZI_MODEL STREQUAL "mask")
    set(twin _mask)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL zorvex_mask_copies ${ZI_LIBS} libkern)")
  endif()
  set(libs "")
  foreach(lib ${ZI_LIBS} libkern)
    list(APPEND libs ${lib}${twin})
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
  # A board built in a library of its own (sim_board_<board>, maybe in a
  # later fragment) registers itself there.
  string(TOLOWER "${ZI_BOARD}" board)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL zorvex_image_sim_board ${name} ${board})")
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL zorvex_image_report_inputs ${name})")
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

# The report reads every library a configuration could select, not only
# those the image links: each is built before the image, or the report
# could read an archive while it is being written.
function(zorvex_image_report_inputs image)
  get_property(libs GLOBAL PROPERTY ZORVEX_SELECTABLE_LIBS)
  if(NOT libs)
    file(STRINGS ${PROJECT_SOURCE_DIR}/conf/files lines)
    foreach(line ${lines})
      string(REGEX REPLACE "#.*" "" line "${line}")
      if(line MATCHES "^[ \t]*library[ \t]+([A-Za-z0-9_]+)")
        list(APPEND libs ${CMAKE_MATCH_1})
      elseif(line MATCHES "^[ \t]*(attach|defpseudo|defpseudodev)[ \t].*:[ \t]*([A-Za-z0-9_]+)")
        list(APPEND libs ${CMAKE_MATCH_2})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES libs)
    set_property(GLOBAL PROPERTY ZORVEX_SELECTABLE_LIBS ${libs})
  endif()
  foreach(lib ${libs})
    if(TARGET ${lib}_image)
      add_dependencies(${image} ${lib}_image)
    elseif(TARGET ${lib})
      add_dependencies(${image} ${lib})
    endif()
  endforeach()
endfunction()

function(zorvex_image_sim_board image board)
  if(TARGET sim_board_${board})
    zorvex_link_whole(${image} sim_board_${board})
  endif()
endfunction()

# Deferred once more, so that it runs after the deferred additions of
# every fragment (zorvex_vnode_if_header).
function(zorvex_mask_copies)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL zorvex_mask_copies_now ${ARGN})")
endfunction()
function(zorvex_mask_copies_now)
  foreach(lib ${ARGN})
    zorvex_mask_copy(${lib})
  endforeach()
endfunction()

file(WRITE ${CMAKE_BINARY_DIR}/images.txt "")

# zorvex_image_libs(VAR IMAGE [NOROOT])
# The libraries of a declared image, for a test or benchmark that links a
# kernel as that image is linked; NOROOT leaves the root mount out, so the
# kernel boots to the scheduler loop without a root file system.
function(zorvex_image_libs var image)
  cmake_parse_arguments(ZL "NOROOT" "" "" ${ARGN})
  get_property(libs GLOBAL PROPERTY ZORVEX_IMAGE_LIBS_${image})
  if(NOT libs)
    message(FATAL_ERROR "no kernel image ${image} is declared")
  endif()
  if(ZL_NOROOT)
    list(REMOVE_ITEM libs kern_vfs_root)
  endif()
  set(${var} ${libs} PARENT_SCOPE)
endfunction()

# zorvex_image_tables(VAR IMAGE)
# The device tables of a declared image's configuration and the libraries
# of the attachments they name, for a test that takes the image's device
# tree over stand-ins for the rest of the kernel (the firmware loader among
# them: a driver that loads its microcode calls it strongly).
# zorvex_image_devsw(VAR IMAGE): its configuration's device switches alone.
function(zorvex_image_tables var image)
  get_property(libs GLOBAL PROPERTY ZORVEX_IMAGE_TABLES_${image})
  if(NOT libs)
    message(FATAL_ERROR "no kernel image ${image} is declared")
  endif()
  list(APPEND libs tsup_firmload_stubs)
  set(${var} ${libs} PARENT_SCOPE)
endfunction()
function(zorvex_image_devsw var image)
  zorvex_image_tables(libs ${image})
  list(GET libs 0 tables)
  string(REGEX REPLACE "^ioconf_" "devsw_" devsw ${tables})
  set(${var} ${devsw} PARENT_SCOPE)
endfunction()

# zorvex_image_twins(VAR IMAGE): the libraries a declared image links, as
# it links them (with libkern): the image twins, or their mask-model copies.
function(zorvex_image_twins var image)
  zorvex_image_libs(libs ${image})
  get_property(model GLOBAL PROPERTY ZORVEX_IMAGE_MODEL_${image})
  set(twin _image)
  if(model STREQUAL "mask")
    set(twin _mask)
  endif()
  list(APPEND libs libkern)
  list(TRANSFORM libs APPEND ${twin})
  set(${var} ${libs} PARENT_SCOPE)
endfunction()

# zorvex_image_board(VAR IMAGE): the simulated board a declared image boots
# on. zorvex_images(VAR): every declared image.
function(zorvex_image_board var image)
  get_property(board GLOBAL PROPERTY ZORVEX_IMAGE_BOARD_${image})
  set(${var} ${board} PARENT_SCOPE)
endfunction()
function(zorvex_images var)
  get_property(images GLOBAL PROPERTY ZORVEX_IMAGES)
  set(${var} ${images} PARENT_SCOPE)
endfunction()

# zorvex_configuration(NAME DIR)
# Runs the configuration generator on DIR/NAME (a board's conf/ folder,
# with DIR/majors.NAME beside it): its tables become the
# library ioconf_NAME, and each root device of the configuration one
# kernel image on the configuration's board, linking the board's libraries
# (its board line) and those the configuration selects.
function(zorvex_configuration name dir)
  set(out ${CMAKE_BINARY_DIR}/conf/${name})
  set(gen ${PROJECT_SOURCE_DIR}/tools/config/zconfig.py)
  file(GLOB inputs ${PROJECT_SOURCE_DIR}/conf/* ${dir}/*)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${gen} ${inputs})
  execute_process(COMMAND python3 ${gen} --quiet --root ${PROJECT_SOURCE_DIR}
      --majors ${dir}/majors.${name} --outdir ${out}
      ${dir}/${name}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuration ${name}: ${err}")
  endif()
  include(${out}/config.cmake)
  # The images every configuration declares, for run.sh.
  file(READ ${out}/images.txt lines)
  file(APPEND ${CMAKE_BINARY_DIR}/images.txt "${lines}")
  # The device switches apart, for what needs the majors without the
  # configuration's drivers.
  zorvex_kernel_library(devsw_${name} SOURCES ${out}/devsw.cc)
  # For the tests that take the table with only some of the drivers: the
  # others' switches answer as absent devices.
  zorvex_kernel_library(devsw_${name}_stubs SOURCES ${out}/devsw_stubs.cc)
  zorvex_kernel_library(ioconf_${name} SOURCES ${out}/ioconf.cc ${out}/config_file.cc ${out}/ident.cc
    DEPS devsw_${name})
  # The tables name the attachments: whatever links them links the drivers,
  # and the code of a device on another (the console on its SoC).
  target_link_libraries(ioconf_${name} PUBLIC ${ZCONFIG_ATTACH_LIBS} ${ZCONFIG_PAIR_LIBS})
  foreach(image ${ZCONFIG_IMAGES})
    zorvex_kernel_library(root_${image} SOURCES ${out}/root_${image}.cc)
    zorvex_kernel_image(${image} BOARD ${ZCONFIG_BOARD} MODEL ${ZCONFIG_INTR_MODEL}
      LIBS ${ZCONFIG_BOARD_LIBS} ioconf_${name} root_${image} ${ZCONFIG_LIBS})
  endforeach()
  # The first image's libraries less the root mount, for what links the
  # kernel as it boots: such a kernel boots to the scheduler loop without
  # a root file system and without a first process (the images' own boots,
  # with their root, are tested through the executables).
  list(GET ZCONFIG_IMAGES 0 first)
  set(boot ${ZCONFIG_BOARD_LIBS} ioconf_${name} root_${first} ${ZCONFIG_LIBS})
  list(REMOVE_ITEM boot kern_vfs_root)
  set(ZORVEX_${name}_LIBS ${boot} PARENT_SCOPE)
  set(ZORVEX_${name}_BOARD_LIBS ${ZCONFIG_BOARD_LIBS} PARENT_SCOPE)
  foreach(image ${ZCONFIG_IMAGES})
    set_property(GLOBAL PROPERTY ZORVEX_IMAGE_LIBS_${image}
      ${ZCONFIG_BOARD_LIBS} ioconf_${name} root_${image} ${ZCONFIG_LIBS})
    set_property(GLOBAL PROPERTY ZORVEX_IMAGE_TABLES_${image} ioconf_${name} ${ZCONFIG_ATTACH_LIBS})
    set_property(GLOBAL PROPERTY ZORVEX_IMAGE_BOARD_${image} ${ZCONFIG_BOARD})
    set_property(GLOBAL PROPERTY ZORVEX_IMAGE_MODEL_${image} ${ZCONFIG_INTR_MODEL})
    set_property(GLOBAL APPEND PROPERTY ZORVEX_IMAGES ${image})
  endforeach()
  set(ZCONFIG_${name}_LIBS ${ZCONFIG_LIBS} PARENT_SCOPE)
  set(ZCONFIG_${name}_IMAGES ${ZCONFIG_IMAGES} PARENT_SCOPE)
endfunction()

# Every configuration of a board's conf/ folder: a file with config lines
# and its majors beside it; in the order of their names.
file(GLOB conf_paths ${PROJECT_SOURCE_DIR}/arch/brimos/*/conf/*)
set(confs "")
foreach(path ${conf_paths})
  get_filename_component(conf ${path} NAME)
  get_filename_component(dir ${path} DIRECTORY)
  if(conf MATCHES "\\." OR NOT EXISTS ${dir}/majors.${conf})
    continue()
  endif()
  file(STRINGS ${path} lines REGEX "^config[ \t]")
  if(lines)
    list(APPEND confs ${conf})
    set(conf_dir_${conf} ${dir})
  endif()
endforeach()
list(SORT confs)
foreach(conf ${confs})
  zorvex_configuration(${conf} ${conf_dir_${conf}})
endforeach()
# The configurations' folders, for the tests that read a configuration.
foreach(conf ${confs})
  set(ZORVEX_CONF_DIR_${conf} ${conf_dir_${conf}})
endforeach()
# Test executables take the absent device switches of the default board's
# configuration, whose tables they link, under a name that names no board.
add_library(devsw_stubs ALIAS devsw_DE2120_stubs)
