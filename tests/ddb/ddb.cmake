# The debugger's lexer, expressions and command loop, driven through the
# console with a captured output.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(ddb_lex_test SOURCES ${d}/ddb_lex_test.cc LIBS kern_ddb kern_prf sync_env kern_sync arch_arm)
