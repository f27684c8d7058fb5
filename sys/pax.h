#ifndef _SYS_PAX_H_
#define _SYS_PAX_H_

// PaX protections: the write-or-execute restriction on mappings and
// address-space layout randomisation, per program (its PaX note) or for
// every program (the global switches).

#include "sys/types.h"
#include "uvm/uvm_extern.h"

struct lwp;
struct vmspace;
struct exec_package;

// Per-process bits in p_pax, from the executable's note.
enum : uint32_t {
	ELF_NOTE_PAX_MPROTECT = 0x01,
	ELF_NOTE_PAX_NOMPROTECT = 0x02,
	ELF_NOTE_PAX_ASLR = 0x10,
	ELF_NOTE_PAX_NOASLR = 0x20,
};

constexpr int PAX_ASLR_DELTA_MMAP_LEN = 16;	// bits of whole pages
constexpr int PAX_ASLR_DELTA_STACK_LEN = 12;
constexpr int PAX_ASLR_DELTA_EXEC_LEN = 12;

extern int pax_mprotect_enabled, pax_mprotect_global;
extern int pax_aslr_enabled, pax_aslr_global;

void	pax_init(void);
void	pax_mprotect(struct lwp *, vm_prot_t *, vm_prot_t *);
bool	pax_aslr_active(struct lwp *);
void	pax_aslr_init(struct lwp *, struct vmspace *);
void	pax_aslr(struct lwp *, vaddr_t *, vaddr_t, int);
void	pax_aslr_stack(struct lwp *, struct exec_package *, vsize_t *);

#endif
