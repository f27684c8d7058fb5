// The test interpreter, in the place of a run-time linker: it reports its
// own load address and what the auxiliary vector says of it and of the
// program, then hands the program its entry.
#include "lib.h"

enum { AT_NULL = 0, AT_PHDR = 3, AT_BASE = 7, AT_ENTRY = 9 };

static void
line(const char *what, uint32_t a)
{
	out_str(what);
	out_str(" ");
	out_hex(a);
	out_nl();
}

uint32_t
interp_main(uint32_t ps_strings, uint32_t base)
{
	const uint32_t *ps = (const uint32_t *)ps_strings;
	char **envp = (char **)ps[2];
	uint32_t entry = 0;
	line("interp_base", base);
	for (const uint32_t *a = (const uint32_t *)(envp + ps[3] + 1); a[0] != AT_NULL; a += 2) {
		if (a[0] == AT_BASE)
			line("interp_aux_base", a[1]);
		else if (a[0] == AT_PHDR)
			line("interp_aux_phdr", a[1]);
		else if (a[0] == AT_ENTRY)
			line("interp_aux_entry", entry = a[1]);
	}
	out_flush();
	return entry;
}
