#ifndef _SYS_EXEC_ELF_H_
#define _SYS_EXEC_ELF_H_

// 32-bit ELF as the loader reads it, and the auxiliary vector it writes.

#include "sys/types.h"

struct Elf32_Ehdr {
	uint8_t e_ident[16];
	uint16_t e_type;
	uint16_t e_machine;
	uint32_t e_version;
	uint32_t e_entry;
	uint32_t e_phoff;
	uint32_t e_shoff;
	uint32_t e_flags;
	uint16_t e_ehsize;
	uint16_t e_phentsize;
	uint16_t e_phnum;
	uint16_t e_shentsize;
	uint16_t e_shnum;
	uint16_t e_shstrndx;
};
static_assert(sizeof(struct Elf32_Ehdr) == 52);
static_assert(offsetof(struct Elf32_Ehdr, e_type) == 16);
static_assert(offsetof(struct Elf32_Ehdr, e_machine) == 18);
static_assert(offsetof(struct Elf32_Ehdr, e_entry) == 24);
static_assert(offsetof(struct Elf32_Ehdr, e_phoff) == 28);
static_assert(offsetof(struct Elf32_Ehdr, e_shoff) == 32);
static_assert(offsetof(struct Elf32_Ehdr, e_phentsize) == 42);
static_assert(offsetof(struct Elf32_Ehdr, e_phnum) == 44);
static_assert(offsetof(struct Elf32_Ehdr, e_shnum) == 48);

struct Elf32_Phdr {
	uint32_t p_type;
	uint32_t p_offset;
	uint32_t p_vaddr;
	uint32_t p_paddr;
	uint32_t p_filesz;
	uint32_t p_memsz;
	uint32_t p_flags;
	uint32_t p_align;
};
static_assert(sizeof(struct Elf32_Phdr) == 32);

struct Elf32_Shdr {
	uint32_t sh_name;
	uint32_t sh_type;
	uint32_t sh_flags;
	uint32_t sh_addr;
	uint32_t sh_offset;
	uint32_t sh_size;
	uint32_t sh_link;
	uint32_t sh_info;
	uint32_t sh_addralign;
	uint32_t sh_entsize;
};
static_assert(sizeof(struct Elf32_Shdr) == 40);
static_assert(offsetof(struct Elf32_Shdr, sh_offset) == 16);

struct Elf32_Sym {
	uint32_t st_name;
	uint32_t st_value;
	uint32_t st_size;
	uint8_t	 st_info;
	uint8_t	 st_other;
	uint16_t st_shndx;
};
static_assert(sizeof(struct Elf32_Sym) == 16);

struct Elf32_Nhdr {
	uint32_t n_namesz;
	uint32_t n_descsz;
	uint32_t n_type;
};
static_assert(sizeof(struct Elf32_Nhdr) == 12);

// One auxiliary-vector pair on the user stack.
struct Aux32Info {
	uint32_t a_type;
	uint32_t a_v;
};
static_assert(sizeof(struct Aux32Info) == 8);

enum : uint32_t {
	ELFCLASS32 = 1,
	ET_EXEC = 2,
	ET_DYN = 3,
	EM_ARM = 40,
	PT_LOAD = 1,
	PT_INTERP = 3,
	PT_PHDR = 6,
	PF_X = 0x1,
	PF_W = 0x2,
	PF_R = 0x4,
	SHT_NOTE = 7,
	ELF_MAXPHNUM = 128,
	ELF_MAXSHNUM = 32768,
	ELF_MAXNOTESIZE = 1024,
	ELF_MINNOTESIZE = 19,
	ELF_NOTE_TYPE_ZORVEX_TAG = 1,
	ELF_NOTE_TYPE_PAX_TAG = 3,
};

// Auxiliary-vector types.
enum : uint32_t {
	AT_NULL = 0,
	AT_PHDR = 3,
	AT_PHENT = 4,
	AT_PHNUM = 5,
	AT_PAGESZ = 6,
	AT_BASE = 7,
	AT_FLAGS = 8,
	AT_ENTRY = 9,
	AT_STACKBASE = 13,
	AT_EUID = 2000,
	AT_RUID = 2001,
	AT_EGID = 2002,
	AT_RGID = 2003,
	AT_SUN_EXECNAME = 2014,
	ELF_AUX_ENTRIES = 14,
};

// The loader's argument record (the exec package's emulation argument).
struct elf_args {
	vaddr_t arg_entry;	// the program's entry point
	vaddr_t arg_interp;	// the interpreter's load address, or 0
	vaddr_t arg_phaddr;	// the program headers in the new image
	vaddr_t arg_phentsize;
	vaddr_t arg_phnum;
};

struct lwp;
struct exec_package;
struct exec_vmcmd_set;
struct ps_strings;
int elf32_check_header(const struct Elf32_Ehdr *, int);
int exec_elf32_makecmds(struct lwp *, struct exec_package *);
int zorvex_elf32_signature(struct lwp *, struct exec_package *, const struct Elf32_Ehdr *);
int zorvex_elf32_probe(struct lwp *, struct exec_package *, void *, char *, vaddr_t *);
int elf32_load_file(struct lwp *, struct exec_package *, const char *, struct exec_vmcmd_set *,
                    u_long *, struct elf_args *, vaddr_t *);
int elf32_copyargs(struct lwp *, struct exec_package *, struct ps_strings *, char **, void *);
extern const struct execsw exec_elf32_execsw;

#endif
