# Fails when the disassembly of a program's .text holds an instruction
# above its level (PATTERN: mnemonics, "|"-separated). Instructions a test
# means to run above the level sit in a section of their own.
execute_process(COMMAND ${OBJDUMP} -d -j .text ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${ELF}")
endif()
set(cond "(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?")
string(REGEX MATCH "[^\n]*\t(${PATTERN})${cond}\t[^\n]*" hit "${out}")
if(hit)
  message(FATAL_ERROR "${ELF} holds an instruction above its level:\n${hit}")
endif()
