// The ARM disassembler: one instruction per call, through an interface
// record so that any caller can read words and print addresses its way.
#ifndef _ARM_DISASSEM_H_
#define _ARM_DISASSEM_H_

#include "sys/types.h"

struct disasm_interface {
	u_int (*di_readword)(u_int);
	void (*di_printaddr)(u_int);
	void (*di_printf)(const char *, ...) __attribute__((format(printf, 1, 2)));
};

u_int	disasm(const struct disasm_interface *, u_int, int);
u_int	disassemble(u_int);

#endif
