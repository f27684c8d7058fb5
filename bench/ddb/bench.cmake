# Disassembly throughput: the debugger's disassembler over the generated
# corpus against objdump on the same words, in one run.
function(zorvex_bench_disasm)
  if(NOT TARGET ddb_disasm_test)
    return()
  endif()
  zorvex_bench_script(bench_ddb_disasm
    "${PROJECT_SOURCE_DIR}/tests/ddb/host/disasm_objdump_test.py $<TARGET_FILE:ddb_disasm_test> --bench \"$@\"")
endfunction()
cmake_language(DEFER CALL zorvex_bench_disasm)
