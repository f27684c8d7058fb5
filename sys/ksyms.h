#ifndef _SYS_KSYMS_H_
#define _SYS_KSYMS_H_

// The kernel symbol table: the running kernel's and the modules' ELF
// symbols, looked up by name and address and offered as one ELF file
// through /dev/ksyms.

#include "sys/types.h"
#include "sys/queue.h"

struct Elf32_Sym;
struct Elf32_Ehdr;

struct ksyms_symtab {
	TAILQ_ENTRY(ksyms_symtab) sd_queue;
	const char	*sd_name;
	struct Elf32_Sym *sd_symstart;
	uint32_t	 sd_minsym;
	uint32_t	 sd_maxsym;
	char		*sd_strstart;
	int		 sd_usroffset;	// of its strings in the concatenation
	int		 sd_symsize;
	int		 sd_strsize;
	int		 sd_nglob;
	bool		 sd_gone;
};

// ksyms_getval types and ksyms_getname flags.
enum : int {
	KSYMS_EXTERN = 0,
	KSYMS_CLOSEST = 0x1,
	KSYMS_EXACT = 0x2,
	KSYMS_PROC = 0x40,
	KSYMS_ANY = 0x80,
};

// The ioctls of /dev/ksyms (the first two take a ksyms_gsymbol).
struct ksyms_gsymbol {
	uint32_t kg_name;	// user address of the name
	uint32_t kg_answer;	// user address of the answer
};
static_assert(sizeof(struct ksyms_gsymbol) == 8);
enum : unsigned long {
	KIOCGSYMBOL = 0x80086c01,
	KIOCGVALUE = 0x80086c02,
	KIOCGSIZE = 0x40046c03,
};

void	ksyms_init(void);
void	ksyms_addsyms_elf(int, void *, void *);
void	ksyms_addsyms_explicit(void *, void *, size_t, void *, size_t);
// Assertion builds: 1 when both of the kernel's tables are there, else 0 with
// the reason printed.
int	ksyms_verify(const void *, const void *);
void	ksyms_modload(const char *, void *, size_t, char *, size_t);
void	ksyms_modunload(const char *);
// The value of a symbol, in a module's table or (a null module) in any.
int	ksyms_getval(const char *mod, const char *sym, unsigned long *val, int type);
int	ksyms_getval_unlocked(const char *, const char *, unsigned long *, int);
int	ksyms_getname(const char **, const char **, vaddr_t, int);
struct ksyms_symtab *ksyms_get_mod(const char *);
int	ksyms_mod_foreach(const char *, int (*)(const char *, int, void *, uint32_t, int, void *),
	    void *);
int	ksyms_sift(char *, char *, int);
void	ksymsattach(int);

// The kernel image's symbol area; while it begins with its marker text the
// build did not fill it and the kernel has no symbols.
extern char db_symtab[];
extern int db_symtabsize;

#endif
