# ARM user programs for the core model's tests and benchmark, built with the
# Debian cross compiler. Each program is built twice: with the system's
# call stubs (and its ELF note) and with Linux's, for qemu-arm.
include_guard(GLOBAL)

find_program(ZORVEX_ARM_CC arm-linux-gnueabi-gcc)
find_program(ZORVEX_QEMU_ARM qemu-arm)
find_program(ZORVEX_ARM_OBJDUMP arm-linux-gnueabi-objdump)
set(ZORVEX_USERPROG_DIR ${CMAKE_BINARY_DIR}/userprog)
if(NOT ZORVEX_ARM_CC)
  message(STATUS "arm-linux-gnueabi-gcc not found: ARM user programs are not built and their tests skip (tools/deps.sh installs it)")
endif()

set(ZORVEX_USERPROG_FLAGS -march=armv5te -O2 -ffreestanding -fno-builtin
  -fno-tree-loop-distribute-patterns -fomit-frame-pointer -nostdlib -static
  -Wall -Werror -Wl,--build-id=none)

# zorvex_userprog(NAME ARM sources... THUMB sources... [DEFINES NAME=VALUE...]
#                 [DEPENDS files...] [CFLAGS flags...] [LEVEL v4|v4t|v5te|v6])
# Builds ${ZORVEX_USERPROG_DIR}/NAME.zorvex.elf and NAME.linux.elf (the
# latter with USERPROG_LINUX defined). DEPENDS names files a source
# includes (the compiler's own dependencies are not tracked here). CFLAGS
# go to the ARM sources' compiler besides the usual ones (-mfpu=vfp
# -mfloat-abi=softfp for a program of the VFP unit). LEVEL is the
# architecture the program is built for (v5te by default). The ARMv4 and
# ARMv4T programs link no libgcc routine (Debian's is ARMv5TE code: its
# division brings CLZ and its returns BX) and have no Thumb objects on
# ARMv4, whose BX the linker turns into MOV; their build fails when .text
# holds CLZ, BLX or (ARMv4) BX.
function(zorvex_userprog name)
  if(NOT ZORVEX_ARM_CC)
    return()
  endif()
  cmake_parse_arguments(UP "" "LEVEL" "ARM;THUMB;DEFINES;DEPENDS;CFLAGS" ${ARGN})
  set(flags ${ZORVEX_USERPROG_FLAGS})
  set(libgcc -lgcc)
  set(above "")
  if(NOT UP_LEVEL OR UP_LEVEL STREQUAL "v5te")
  elseif(UP_LEVEL STREQUAL "v4")
    if(UP_THUMB)
      message(FATAL_ERROR "userprog ${name}: an ARMv4 program has no Thumb code")
    endif()
    list(TRANSFORM flags REPLACE "^-march=armv5te$" "-march=armv4")
    list(APPEND flags -Wl,--fix-v4bx)
    set(libgcc "")
    set(above "clz|blx|bx")
  elseif(UP_LEVEL STREQUAL "v4t")
    list(TRANSFORM flags REPLACE "^-march=armv5te$" "-march=armv4t")
    set(libgcc "")
    set(above "clz|blx")
  elseif(UP_LEVEL STREQUAL "v6")
    list(TRANSFORM flags REPLACE "^-march=armv5te$" "-march=armv6")
  else()
    message(FATAL_ERROR "userprog ${name}: unknown LEVEL ${UP_LEVEL}")
  endif()
  set(u ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(defs "")
  foreach(d ${UP_DEFINES})
    list(APPEND defs -D${d})
  endforeach()
  set(out ${ZORVEX_USERPROG_DIR})
  set(thumb_objs "")
  set(cmds "")
  foreach(src ${UP_THUMB})
    get_filename_component(base ${src} NAME_WE)
    set(obj ${out}/${name}.${base}.thumb.o)
    list(APPEND thumb_objs ${obj})
    list(APPEND cmds COMMAND ${ZORVEX_ARM_CC} ${flags} ${defs} -mthumb -I${u} -c ${src} -o ${obj})
  endforeach()
  set(common ${u}/crt0.S ${u}/lib.c ${UP_ARM})
  set(checks "")
  if(above)
    if(NOT ZORVEX_ARM_OBJDUMP)
      message(FATAL_ERROR "userprog ${name}: arm-linux-gnueabi-objdump is needed to check its level")
    endif()
    foreach(kind zorvex linux)
      list(APPEND checks COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ZORVEX_ARM_OBJDUMP}
        -DELF=${out}/${name}.${kind}.elf -DPATTERN=${above} -P ${PROJECT_SOURCE_DIR}/cmake/userprog_level.cmake)
    endforeach()
  endif()
  add_custom_command(
    OUTPUT ${out}/${name}.zorvex.elf ${out}/${name}.linux.elf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    ${cmds}
    COMMAND ${ZORVEX_ARM_CC} ${flags} ${UP_CFLAGS} ${defs} -marm -I${u} -o ${out}/${name}.zorvex.elf
      ${common} ${u}/sys_zorvex.S ${u}/note.S ${thumb_objs} ${libgcc}
    COMMAND ${ZORVEX_ARM_CC} ${flags} ${UP_CFLAGS} ${defs} -DUSERPROG_LINUX=1 -marm -I${u} -o ${out}/${name}.linux.elf
      ${common} ${u}/sys_linux.S ${thumb_objs} ${libgcc}
    ${checks}
    DEPENDS ${common} ${UP_THUMB} ${u}/sys_zorvex.S ${u}/sys_linux.S ${u}/note.S ${u}/lib.h
      ${u}/call_stub.h ${PROJECT_SOURCE_DIR}/cmake/userprog_level.cmake ${UP_DEPENDS}
    COMMENT "ARM user program ${name}"
    VERBATIM)
  add_custom_target(userprog_${name} ALL DEPENDS ${out}/${name}.zorvex.elf ${out}/${name}.linux.elf)
endfunction()

set(u ${CMAKE_CURRENT_LIST_DIR})
zorvex_userprog(insn
  ARM ${u}/insn_arm.c ${u}/insn_ldm.c ${u}/insn_ldm.S
  THUMB ${u}/insn_thumb.c)
zorvex_userprog(compute ARM ${u}/bench_compute.c)
# The same loop, a few rounds, for counting its instruction mix.
zorvex_userprog(compute_mix ARM ${u}/bench_compute.c DEFINES ROUNDS=20)
zorvex_userprog(trap ARM ${u}/trap_prog.c ${u}/trap_asm.S)
# The same program for the ARMv4T cores (its Thumb cases keep it off ARMv4).
zorvex_userprog(trap_v4t ARM ${u}/trap_prog.c ${u}/trap_asm.S LEVEL v4t)
zorvex_userprog(getpid ARM ${u}/getpid_loop.c)
zorvex_userprog(sig ARM ${u}/sig_prog.c ${u}/sig_asm.S)
zorvex_userprog(execprog ARM ${u}/exec_prog.c ${u}/sig_asm.S)
zorvex_userprog(lwpprog ARM ${u}/lwp_prog.c ${u}/sig_asm.S)
zorvex_userprog(procprog ARM ${u}/proc_prog.c ${u}/proc_asm.S ${u}/sig_asm.S)
# The same program naming the test interpreter, and the interpreter: a
# freestanding position-independent shared object without relocations.
zorvex_userprog(interpprog ARM ${u}/proc_prog.c ${u}/proc_asm.S ${u}/sig_asm.S ${u}/interp_path.S)
if(ZORVEX_ARM_CC)
  set(interp_src ${u}/interp_start.S ${u}/interp.c ${u}/lib.c ${u}/sys_zorvex.S)
  add_custom_command(
    OUTPUT ${ZORVEX_USERPROG_DIR}/interp.so.elf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORVEX_USERPROG_DIR}
    COMMAND ${ZORVEX_ARM_CC} -march=armv5te -O2 -ffreestanding -fno-builtin
      -fno-tree-loop-distribute-patterns -fPIC -fvisibility=hidden -nostdlib -shared
      -Wl,-Bsymbolic -Wl,-e,_start -Wl,--build-id=none -Wl,-z,noexecstack -Wall -Werror -I${u}
      -o ${ZORVEX_USERPROG_DIR}/interp.so.elf ${interp_src} -lgcc
    DEPENDS ${interp_src} ${u}/lib.h
    COMMENT "ARM test interpreter"
    VERBATIM)
  add_custom_target(userprog_interp ALL DEPENDS ${ZORVEX_USERPROG_DIR}/interp.so.elf)
endif()
