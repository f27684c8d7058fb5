# Build rules shared by every area.
#
# Two worlds: kernel-world code sees only the system's own headers (plus the
# compiler's freestanding ones); machine-world code (sim/, tools/, the host
# side of the test runner) is ordinary C++ with the host's libraries.

set(ZORVEX_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE ZORVEX_CC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

# The port: machine-independent code names the port's headers
# "machine/...", never by their place under arch/. The build makes one
# include directory per port holding "machine" as a link to
# arch/<port>/include; every kernel library is compiled with the directory
# of the port it is built for (ZORVEX_PORT unless the library names
# another), so a second CPU family changes the build, not the sources.
set(ZORVEX_PORT arm CACHE STRING "The port whose headers \"machine/...\" names")
function(zorvex_port_include port outvar)
  set(dir ${CMAKE_BINARY_DIR}/port/${port})
  if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/arch/${port}/include)
    message(FATAL_ERROR "port ${port}: no arch/${port}/include")
  endif()
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/arch/${port}/include ${dir}/machine SYMBOLIC)
  set(${outvar} ${dir} PARENT_SCOPE)
endfunction()
zorvex_port_include(${ZORVEX_PORT} ZORVEX_PORT_INCLUDE)

set(ZORVEX_KERNEL_CXX_FLAGS
  -nostdinc -isystem ${ZORVEX_CC_INCLUDE} -ffreestanding -fbuiltin
  -I${PROJECT_SOURCE_DIR} -I${ZORVEX_PORT_INCLUDE}
  -fno-exceptions -fno-rtti -funsigned-char -fno-pie -fno-plt
  -fno-threadsafe-statics -fno-strict-aliasing -fno-delete-null-pointer-checks
  -D_KERNEL -DDIAGNOSTIC)

# Kernel assertions (DIAGNOSTIC) are on in everything built for tests and
# benchmarks, and off in the kernel images, whose configurations are built
# without them: each kernel library has a twin, <name>_image, compiled
# without assertions, which only the images pull in.
set(ZORVEX_IMAGE_CXX_FLAGS ${ZORVEX_KERNEL_CXX_FLAGS})
list(REMOVE_ITEM ZORVEX_IMAGE_CXX_FLAGS -DDIAGNOSTIC)

# Host code reaches the tree with quotes only, so that <sys/...> stays the
# host's own.
set(ZORVEX_HOST_CXX_FLAGS -fno-pie -iquote ${PROJECT_SOURCE_DIR})

if(ZORVEX_UBSAN)
  set(ZORVEX_SAN_FLAGS -fsanitize=undefined -fno-sanitize-recover=undefined
    -fno-sanitize=alignment,vptr)
  add_compile_options(${ZORVEX_SAN_FLAGS})
  add_link_options(${ZORVEX_SAN_FLAGS})
  # For the few places that size something by the image (kern_ksyms.cc).
  add_compile_definitions(ZORVEX_INSTRUMENTED=1)
endif()

add_link_options(-no-pie)

# zorvex_kernel_library(NAME [PORT port] SOURCES... [DEPS libs...])
# A kernel-world static library. Its headers are reached from the tree root
# (sys/..., kern/..., arch/arm/...), the port's as "machine/..." (PORT,
# ZORVEX_PORT by default).
function(zorvex_kernel_library name)
  cmake_parse_arguments(ZK "" "PORT" "SOURCES;DEPS" ${ARGN})
  set(kflags ${ZORVEX_KERNEL_CXX_FLAGS})
  set(iflags ${ZORVEX_IMAGE_CXX_FLAGS})
  if(ZK_PORT AND NOT ZK_PORT STREQUAL ZORVEX_PORT)
    zorvex_port_include(${ZK_PORT} portdir)
    list(TRANSFORM kflags REPLACE "^-I${ZORVEX_PORT_INCLUDE}$" "-I${portdir}")
    list(TRANSFORM iflags REPLACE "^-I${ZORVEX_PORT_INCLUDE}$" "-I${portdir}")
  endif()
  add_library(${name} STATIC ${ZK_SOURCES})
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${kflags} ${ZORVEX_WARNINGS}>)
  add_library(${name}_image STATIC EXCLUDE_FROM_ALL ${ZK_SOURCES})
  target_compile_options(${name}_image PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${iflags} ${ZORVEX_WARNINGS}>)
  if(ZK_DEPS)
    target_link_libraries(${name} PUBLIC ${ZK_DEPS})
    foreach(dep ${ZK_DEPS})
      target_link_libraries(${name}_image PUBLIC
        $<IF:$<TARGET_EXISTS:${dep}_image>,${dep}_image,${dep}>)
    endforeach()
  endif()
endfunction()

# zorvex_arm32_board(NAME SOURCES... DEPS... [MASK] [COM] [OWN_EXTENT] [PT_COUNT N])
# A board's own library: its start-up code and its record, over the ARM
# port's board layer and the machine-dependent services every board's
# image takes (the 16550 console's attach with COM; the image's extent
# from arm32_image_off unless the board gives its own, OWN_EXTENT), with
# the vnode operations header its reboot names; MASK builds it for the
# mask model, PT_COUNT for a start-up that links more second-level tables.
function(zorvex_arm32_board name)
  cmake_parse_arguments(ZB "MASK;COM;OWN_EXTENT" "PT_COUNT" "SOURCES;DEPS" ${ARGN})
  set(a ${PROJECT_SOURCE_DIR}/arch/arm/arm32)
  set(srcs ${ZB_SOURCES} ${a}/arm32_boot.cc)
  if(NOT ZB_OWN_EXTENT)
    list(APPEND srcs ${a}/arm32_image.cc)
  endif()
  list(APPEND srcs ${a}/arm32_board.cc)
  if(ZB_COM)
    list(APPEND srcs ${a}/arm32_board_com.cc)
  endif()
  list(APPEND srcs ${a}/arm32_machdep.cc ${a}/bootconfig.cc ${a}/stubs.cc)
  zorvex_kernel_library(${name} SOURCES ${srcs} DEPS ${ZB_DEPS})
  if(ZB_PT_COUNT)
    foreach(t ${name} ${name}_image)
      target_compile_definitions(${t} PRIVATE ARM32_KERNEL_PT_COUNT=${ZB_PT_COUNT})
    endforeach()
  endif()
  zorvex_vnode_if_header(${name})
  if(ZB_MASK)
    zorvex_intr_mask(${name})
  endif()
endfunction()

# zorvex_intr_mask(TARGET...)
# Builds kernel libraries (and their image twins) or test executables with
# the mask model of the priority levels ("machine/intr.h"): the model of a
# board that supplies its own level changes. An image takes it only with
# every library it links built so: the pic framework and a mask-model board
# both define intr_model_owner, so an image holding the two fails to link.
function(zorvex_intr_mask)
  foreach(target ${ARGN})
    foreach(t ${target} ${target}_image)
      if(TARGET ${t})
        target_compile_definitions(${t} PRIVATE ZORVEX_INTR_MASK)
      endif()
    endforeach()
  endforeach()
endfunction()

# zorvex_board_library(NAME [MASK] SOURCES... [DEPS libs...])
# A library of a board's own devices: a kernel library, built with the mask
# model (MASK) where the board's is.
function(zorvex_board_library name)
  cmake_parse_arguments(ZL "MASK" "" "SOURCES;DEPS" ${ARGN})
  zorvex_kernel_library(${name} SOURCES ${ZL_SOURCES} DEPS ${ZL_DEPS})
  if(ZL_MASK)
    zorvex_intr_mask(${name})
  endif()
endfunction()

# zorvex_mask_copy(LIB)
# <lib>_mask: the image twin of a kernel library built with the mask model,
# for the images whose configuration selects it (ZCONFIG_INTR_MODEL), and
# the same of every kernel library it links. Made from the twin as it
# stands once every fragment is read; the sources a library lists in its
# ZORVEX_PIC_SOURCES property (the pic framework's levels) stay out, as the
# mask-model board supplies its own.
function(zorvex_mask_copy lib)
  if(TARGET ${lib}_mask OR NOT TARGET ${lib}_image)
    return()
  endif()
  get_target_property(srcs ${lib}_image SOURCES)
  get_target_property(pic ${lib} ZORVEX_PIC_SOURCES)
  if(pic)
    list(REMOVE_ITEM srcs ${pic})
  endif()
  add_library(${lib}_mask STATIC EXCLUDE_FROM_ALL ${srcs})
  foreach(p COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES
      INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
      INTERFACE_COMPILE_OPTIONS)
    get_target_property(v ${lib}_image ${p})
    if(v)
      set_property(TARGET ${lib}_mask PROPERTY ${p} "${v}")
    endif()
  endforeach()
  target_compile_definitions(${lib}_mask PRIVATE ZORVEX_INTR_MASK)
  # Generated headers the twin's sources include come first, as for it.
  get_target_property(before ${lib}_image MANUALLY_ADDED_DEPENDENCIES)
  if(before)
    add_dependencies(${lib}_mask ${before})
  endif()
  get_target_property(deps ${lib}_image LINK_LIBRARIES)
  if(NOT deps)
    return()
  endif()
  foreach(dep ${deps})
    # A dependency is named "<dep>_image" or chosen by TARGET_EXISTS.
    if(dep MATCHES "^\\$<IF:\\$<TARGET_EXISTS:([A-Za-z0-9_]+)_image>")
      set(dep ${CMAKE_MATCH_1})
    elseif(dep MATCHES "^([A-Za-z0-9_]+)_image$")
      set(dep ${CMAKE_MATCH_1})
    endif()
    if(TARGET ${dep}_image)
      zorvex_mask_copy(${dep})
      target_link_libraries(${lib}_mask PUBLIC ${dep}_mask)
    else()
      target_link_libraries(${lib}_mask PUBLIC ${dep})
    endif()
  endforeach()
endfunction()

# zorvex_kernel_sources(NAME sources...)
# Adds sources to a kernel library declared in another fragment, and to its
# image twin.
function(zorvex_kernel_sources name)
  target_sources(${name} PRIVATE ${ARGN})
  target_sources(${name}_image PRIVATE ${ARGN})
endfunction()

# zorvex_vnode_if_header(LIB...): kernel libraries (and their image twins)
# that name mounts or vnodes see the generated vnode operations header
# without linking the VFS; deferred, as the VFS fragment may come later.
function(zorvex_vnode_if_header)
  # A deferred call reads its arguments when it runs: name them now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL zorvex_vnode_if_header_now ${ARGN})")
endfunction()

function(zorvex_vnode_if_header_now)
  if(NOT DEFINED vnode_if_gen)
    return()
  endif()
  foreach(lib ${ARGN})
    foreach(t ${lib} ${lib}_image)
      if(TARGET ${t})
        target_include_directories(${t} PRIVATE ${vnode_if_gen})
        target_sources(${t} PRIVATE ${vnode_if_gen}/sys/vnode_if.h)
      endif()
    endforeach()
  endforeach()
endfunction()

# zorvex_host_library(NAME SOURCES... [DEPS libs...])
# A machine-world static library (sim/, tools/).
function(zorvex_host_library name)
  cmake_parse_arguments(ZH "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ZH_SOURCES})
  set_property(GLOBAL APPEND PROPERTY ZORVEX_HOST_LIBRARIES ${name})
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS}>)
  if(ZH_DEPS)
    target_link_libraries(${name} PUBLIC ${ZH_DEPS})
  endif()
endfunction()

# zorvex_link_whole(TARGET libs...)
# Links every member of the given static libraries (link sets live in
# members nothing else references), and the libraries' own dependencies as
# usual. A library may also appear as a plain dependency of another.
function(zorvex_link_whole target)
  foreach(lib ${ARGN})
    target_link_options(${target} PRIVATE
      "SHELL:-Wl,--whole-archive $<TARGET_FILE:${lib}> -Wl,--no-whole-archive")
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()

# zorvex_ktest(NAME [IMAGE] SOURCES... [LIBS kernel libs...] [HOST host sources...])
# A test executable: kernel-world test bodies (SOURCES, registered in the
# ktests link set) linked whole with their kernel libraries, the simulated
# machine and the host-side GoogleTest runner. Every test runs in a process
# of its own, so each starts from a fresh machine; the program also runs
# whole (zorvex_ktest_whole_runs). IMAGE builds the bodies
# and links the libraries as the kernel images have them: without kernel
# assertions.
function(zorvex_ktest name)
  cmake_parse_arguments(ZT "IMAGE" "" "SOURCES;LIBS;HOST" ${ARGN})
  add_executable(${name} ${ZT_SOURCES} ${ZT_HOST})
  set(flags ${ZORVEX_KERNEL_CXX_FLAGS})
  set(libs ${ZT_LIBS} libkern)
  if(ZT_IMAGE)
    set(flags ${ZORVEX_IMAGE_CXX_FLAGS})
    list(TRANSFORM libs APPEND _image)
  endif()
  set_source_files_properties(${ZT_SOURCES} TARGET_DIRECTORY ${name}
    PROPERTIES COMPILE_OPTIONS "${flags};${ZORVEX_WARNINGS}")
  if(ZT_HOST)
    set_source_files_properties(${ZT_HOST} TARGET_DIRECTORY ${name}
      PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  endif()
  zorvex_link_whole(${name} ${libs} ktest_clock_standin tsup_stubs)
  target_link_libraries(${name} PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# Every kernel-test program also runs whole: all its cases one after another
# in one process, each on its new machine (the runner forks them otherwise),
# so that what a case leaves behind beyond the kernel world's statics (host
# resources, the machine world's state) shows. A program that cannot is
# named here with its reason (none is).
set(ZORVEX_KTEST_NOT_WHOLE)

# zorvex_ktest_whole_runs()
# Adds <program>.all_in_one_process for every executable of the tree that
# links the kernel-test runner; called once every fragment is read.
function(zorvex_ktest_whole_runs)
  get_directory_property(targets DIRECTORY ${PROJECT_SOURCE_DIR} BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(unbuilt ${t} EXCLUDE_FROM_ALL)
    # Programs left out of the build are there to fail to link.
    if(NOT "ktest_runner" IN_LIST libs OR unbuilt)
      continue()
    endif()
    set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${ZORVEX_KWORLD_SCRIPT})
    if(t IN_LIST ZORVEX_KTEST_NOT_WHOLE)
      continue()
    endif()
    add_test(NAME ${t}.all_in_one_process COMMAND ${t})
    set_tests_properties(${t}.all_in_one_process PROPERTIES TIMEOUT 300
      ENVIRONMENT ZORVEX_KTEST_ONE_PROCESS=1)
  endforeach()
endfunction()

# zorvex_kworld_script()
# The kernel-test programs' link script fragment: the kernel world's
# writable statics (the kernel's and its drivers' libraries, the test
# environments and bodies) in sections of their own, which the runner puts
# back as the first machine found them before each later one boots. Only
# what the build made is taken (its archives, named by their path in the
# build or relative to it, and the programs' own objects, relative), less
# the machine world: the simulator's and the other host libraries, and the
# programs' host sources (host/, sim/). The host's own files (its runtime,
# GoogleTest) are named by other paths and stay out.
function(zorvex_kworld_script)
  get_property(hostlibs GLOBAL PROPERTY ZORVEX_HOST_LIBRARIES)
  set(ex "")
  foreach(l ${hostlibs})
    string(APPEND ex " *lib${l}.a:")
  endforeach()
  set(exobj "CMakeFiles/*/host/* CMakeFiles/*.dir/sim/*")
  set(body "")
  foreach(kind data bss)
    if(kind STREQUAL "data")
      set(secs ".data .data.rel .data.rel.local .data.rel.local.* .data.[!r]*")
    else()
      set(secs ".bss .bss.* COMMON")
    endif()
    set(${kind} "\
    EXCLUDE_FILE(${ex}) ${CMAKE_BINARY_DIR}/lib*.a:*(${secs})
    EXCLUDE_FILE(${ex}) lib*.a:*(${secs})
    EXCLUDE_FILE(${exobj}) CMakeFiles/*(${secs})")
  endforeach()
  file(CONFIGURE OUTPUT ${ZORVEX_KWORLD_SCRIPT} CONTENT "\
SECTIONS {
  .zorvex_kworld_data : {
    zorvex_kworld_data_start = .;
${data}
    zorvex_kworld_data_end = .;
  }
} INSERT AFTER .data;
SECTIONS {
  .zorvex_kworld_bss (NOLOAD) : {
    zorvex_kworld_bss_start = .;
${bss}
    zorvex_kworld_bss_end = .;
  }
} INSERT AFTER .bss;
")
endfunction()
set(ZORVEX_KWORLD_SCRIPT ${CMAKE_BINARY_DIR}/kworld.ld)

# zorvex_expect_failure(NAME REGEX command args...)
# A test whose command must fail with a message matching REGEX (a panic,
# a failed assertion): passing, or failing in another way, fails it.
function(zorvex_expect_failure name regex)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} "-DEXPECT=${regex}" -P ${ZORVEX_EXPECT_FAILURE} -- ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 60)
endfunction()
set(ZORVEX_EXPECT_FAILURE ${CMAKE_CURRENT_LIST_DIR}/expect_failure.cmake)

# zorvex_peer_test(NAME command args...)
# A test against host peers: run once more only when a peer of its own did
# not start (tests/tools/hostpeer/retry.py), the retry written to
# retried.txt in the build, which test.sh prints at the end.
function(zorvex_peer_test name)
  add_test(NAME ${name}
    COMMAND python3 ${ZORVEX_PEER_RETRY} ${CMAKE_BINARY_DIR}/retried.txt ${name} ${ARGN})
endfunction()
set(ZORVEX_PEER_RETRY ${CMAKE_CURRENT_LIST_DIR}/../tests/tools/hostpeer/retry.py)

# zorvex_host_test(NAME SOURCES... [LIBS libs...])
# A plain GoogleTest executable for machine-world code.
function(zorvex_host_test name)
  cmake_parse_arguments(ZT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ZT_SOURCES})
  target_compile_options(${name} PRIVATE ${ZORVEX_HOST_CXX_FLAGS} ${ZORVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# zorvex_bench(NAME [KERNEL kernel-world sources...] [HOST host sources...]
#              [LIBS libs...])
# A benchmark executable (not a test). Kernel-world workload functions are
# compiled as kernel code and called from the host-side timing code, which
# measures the peer in the same run and prints both figures and their ratio.
# Every benchmark lands in ${CMAKE_BINARY_DIR}/bench; bench.sh runs them all.
function(zorvex_bench name)
  cmake_parse_arguments(ZB "" "" "KERNEL;HOST;LIBS" ${ARGN})
  add_executable(${name} ${ZB_KERNEL} ${ZB_HOST})
  if(ZB_KERNEL)
    set_source_files_properties(${ZB_KERNEL} TARGET_DIRECTORY ${name}
      PROPERTIES COMPILE_OPTIONS "${ZORVEX_KERNEL_CXX_FLAGS};${ZORVEX_WARNINGS}")
  endif()
  if(ZB_HOST)
    set_source_files_properties(${ZB_HOST} TARGET_DIRECTORY ${name}
      PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  endif()
  zorvex_link_whole(${name} ${ZB_LIBS} ktest_clock_standin tsup_stubs)
  target_link_libraries(${name} PRIVATE libkern sim_boards benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# zorvex_bench_script(NAME ARGS)
# A benchmark driven from the host by a python script: bench/NAME hands ARGS
# (one string; generator expressions allowed) to python3, with the
# benchmark's own arguments after them where ARGS ends in "$@".
function(zorvex_bench_script name args)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/${name}
    CONTENT "#!/bin/sh\nexec python3 ${args}\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
