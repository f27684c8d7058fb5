# Disassembly throughput: the debugger's disassembler over the generated
# corpus against objdump on the same words, in one run.
function(zorvex_bench_disasm)
  if(NOT TARGET ddb_disasm_test)
    return()
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/bench_ddb_disasm
    CONTENT "#!/bin/sh\nexec python3 ${PROJECT_SOURCE_DIR}/tests/ddb/host/disasm_objdump_test.py $<TARGET_FILE:ddb_disasm_test> --bench \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
cmake_language(DEFER CALL zorvex_bench_disasm)
