#ifndef _SYS_EXEC_AOUT_H_
#define _SYS_EXEC_AOUT_H_

// The old a.out executable header and the three layouts the loader takes.

#include "sys/types.h"

struct lwp;
struct exec_package;
struct execsw;

// The first word is in network order, the others in the machine's.
struct exec {
	uint32_t a_midmag;	// flags 26-31, machine 16-25, magic 0-15
	uint32_t a_text;
	uint32_t a_data;
	uint32_t a_bss;
	uint32_t a_syms;
	uint32_t a_entry;
	uint32_t a_trsize;
	uint32_t a_drsize;
};
static_assert(sizeof(struct exec) == 32);
static_assert(offsetof(struct exec, a_text) == 4);
static_assert(offsetof(struct exec, a_bss) == 12);
static_assert(offsetof(struct exec, a_entry) == 20);
static_assert(offsetof(struct exec, a_drsize) == 28);

enum : uint32_t {
	MID_ARM6 = 0x8F,
	OMAGIC = 0x107,		// text and data in one writable region
	NMAGIC = 0x108,		// read-only text, data from the next page
	ZMAGIC = 0x10B,		// both paged from the file, header in the text
	AOUT_MIDMAG_MASK = 0x03FFFFFF,	// flags ignored
	AOUT_LDPGSZ = 4096,
	AOUT_USRTEXT = 0x1000,
};

inline constexpr uint32_t
aout_midmag(uint32_t mid, uint32_t magic)
{
	return mid << 16 | magic;
}

int	exec_aout_makecmds(struct lwp *, struct exec_package *);
int	exec_aout_prep_zmagic(struct lwp *, struct exec_package *);
int	exec_aout_prep_nmagic(struct lwp *, struct exec_package *);
int	exec_aout_prep_omagic(struct lwp *, struct exec_package *);
int	exec_aout_modcmd(int, void *);
extern const struct execsw exec_aout_execsw;

#endif
