// A captured console for the debugger's tests.
#ifndef _TESTS_DDB_DDB_CONS_H_
#define _TESTS_DDB_DDB_CONS_H_

#include "ddb/ddb.h"

namespace ddbt {

extern char seen[16384];
extern int seen_len;
// Sets the console to the capture, the typed text to in (CR when used up).
void reset(const char *in);
// Evaluates one expression; returns the error text, or "" with *val set.
const char *eval(const char *text, db_expr_t *val);
// Runs one command line; returns what it printed.
const char *run(const char *line);

} // namespace ddbt

#endif
