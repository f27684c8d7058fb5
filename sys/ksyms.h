#ifndef _SYS_KSYMS_H_
#define _SYS_KSYMS_H_

#include "sys/types.h"

// The kernel symbol table: the value of a symbol, in a module's table or
// (a null module) in any.
int	ksyms_getval(const char *mod, const char *sym, unsigned long *val, int type);

#endif
