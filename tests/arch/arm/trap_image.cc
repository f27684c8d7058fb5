// The trap tests' program image, read through the machine's hook.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/kvm.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/arch/arm/host/trap_prog.h"

namespace {

enum : uint32_t { ELF_IMAGE_MAX = 256 * 1024 };

struct elf32_ehdr {
	uint8_t	 e_ident[16];
	uint16_t e_type, e_machine;
	uint32_t e_version, e_entry, e_phoff, e_shoff, e_flags;
	uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct elf32_phdr {
	uint32_t p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, p_align;
};
struct elf32_shdr {
	uint32_t sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info,
	    sh_addralign, sh_entsize;
};
struct elf32_sym {
	uint32_t st_name, st_value, st_size;
	uint8_t	 st_info, st_other;
	uint16_t st_shndx;
};
// These structures are laid straight over the file's bytes, so any padding would shift the fields
// behind it.
static_assert(sizeof(elf32_ehdr) == 52 && sizeof(elf32_phdr) == 32);
static_assert(sizeof(elf32_shdr) == 40 && sizeof(elf32_sym) == 16);

// The program read last. The segment walk and the symbol lookup both use it, so trap_image_read
// must have succeeded first; a new read overwrites the old program.
uint8_t *image;

} // namespace

bool
trap_image_read(const char *name, uint32_t *entry)
{
	if (image == nullptr)
		image = (uint8_t *)ktest_kvm_alloc(ELF_IMAGE_MAX);
	struct trap_prog_req req = {name, image, ELF_IMAGE_MAX, 0};
	if (hw_test_hook("trap_prog_read", (int64_t)(vaddr_t)&req) != 0)
		return false;
	const elf32_ehdr *eh = (const elf32_ehdr *)image;
	// The length is tested first, so the header fields are not read from a shorter file. Machine
	// 40 is ARM in the ELF standard.
	if (req.len < sizeof(*eh) || memcmp(eh->e_ident, "\177ELF", 4) != 0 ||
	    eh->e_machine != 40)
		return false;
	*entry = eh->e_entry;
	return true;
}

void
trap_image_segments(trap_segment_fn *fn)
{
	const elf32_ehdr *eh = (const elf32_ehdr *)image;
	for (int i = 0; i < eh->e_phnum; i++) {
		const elf32_phdr *ph =
		    (const elf32_phdr *)(image + eh->e_phoff + i * eh->e_phentsize);
		// Type 1 is a loadable segment and flag 0x2 means writable. The callback gets a pointer
		// into the shared image, so it must copy the data before the next read.
		if (ph->p_type == 1)
			(*fn)(ph->p_vaddr, image + ph->p_offset, ph->p_filesz, ph->p_memsz,
			    (ph->p_flags & 0x2) != 0);
	}
}

uint32_t
trap_env_symbol(const char *name)
{
	const elf32_ehdr *eh = (const elf32_ehdr *)image;
	const elf32_shdr *sh = (const elf32_shdr *)(image + eh->e_shoff);
	for (int i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_type != 2)		// symbol table
			continue;
		// A symbol table's sh_link is the index of the section holding its names, and st_name is
		// an offset into that section.
		const char *str = (const char *)image + sh[sh[i].sh_link].sh_offset;
		const elf32_sym *sym = (const elf32_sym *)(image + sh[i].sh_offset);
		for (uint32_t j = 0; j < sh[i].sh_size / sizeof(*sym); j++) {
			// The first match wins. A symbol whose value is 0 cannot be told from one not found.
			if (strcmp(str + sym[j].st_name, name) == 0)
				return sym[j].st_value;
		}
	}
	return 0;
}
