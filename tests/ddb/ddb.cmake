# The debugger's lexer, expressions and command loop, driven through the
# console with a captured output.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(ddb_lex_test SOURCES ${d}/ddb_lex_test.cc ${d}/ddb_cmd_test.cc ${d}/ddb_cons.cc LIBS kern_ddb kern_prf sync_env kern_sync arch_arm
  tsup_kauth_stubs)
# The line editor with its command history.
zorvex_ktest(ddb_history_test SOURCES ${d}/ddb_history_test.cc ${d}/ddb_cons.cc
  LIBS kern_ddb_history kern_ddb kern_prf sync_env kern_sync arch_arm tsup_kauth_stubs)
# The debugger entered at boot and driven through the console.
add_test(NAME ddb_boot.entry_and_commands COMMAND python3
  ${CMAKE_CURRENT_LIST_DIR}/host/ddb_boot_test.py
  ${CMAKE_BINARY_DIR}/zorvex-DE2120-wd0e ${CMAKE_BINARY_DIR}/root.img)
# The ARM disassembler: fixed words, random words, and the corpus compared
# with objdump's reading of the same words.
zorvex_ktest(ddb_disasm_test SOURCES ${d}/ddb_disasm_test.cc LIBS kern_ddb kern_prf sync_env kern_sync arch_arm
  tsup_kauth_stubs
  HOST ${d}/host/disasm_dump.cc)
add_test(NAME ddb_disasm.against_objdump COMMAND python3
  ${CMAKE_CURRENT_LIST_DIR}/host/disasm_objdump_test.py ${CMAKE_BINARY_DIR}/ddb_disasm_test)
# The show commands over the printers of pools, mbufs, locks and counters.
zorvex_ktest(ddb_show_test SOURCES ${d}/ddb_show_test.cc ${d}/ddb_cons.cc
  LIBS kern_ddb kern_uipc proc_env kern_proc secmodel thread_env kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm_trap kern_syscall arch_arm kern_prf)
