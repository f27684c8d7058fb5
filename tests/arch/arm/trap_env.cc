// The trap tests' process and address space.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallvar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/kvm.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/host/trap_prog.h"

namespace {

enum : uint32_t {
	L1_COARSE = 0x11,	// coarse table, domain 0
	L2_SMALL = 0x2,
	L2_AP_RW = 0xff0,	// user read/write, every subpage
	L2_AP_RO = 0xaa0,	// user read-only
	ELF_IMAGE_MAX = 256 * 1024,
	STACK_PAGES = 4,
};

// The ELF32 records the loader reads (little-endian ARM).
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
static_assert(sizeof(elf32_ehdr) == 52 && sizeof(elf32_phdr) == 32);
static_assert(sizeof(elf32_shdr) == 40 && sizeof(elf32_sym) == 16);

bool booted;
uint8_t *image;
uint32_t image_len;
void *pages[3];
uint32_t ttb;

uint32_t
kvtophys(const void *kva)
{
	return (uint32_t)((vaddr_t)kva - KERNEL_BASE + hw_ram_base());
}

uint32_t *
l2_for(vaddr_t uva)
{
	const uint32_t l1pa = ttb + (uint32_t)(uva >> 20) * 4;
	uint32_t d;
	hw_phys_read(l1pa, &d, 4);
	if ((d & 3) == 1)
		return (uint32_t *)(KERNEL_BASE + (d & ~0x3ffu) - hw_ram_base());
	uint32_t *t = (uint32_t *)ktest_kvm_alloc(PAGE_SIZE);
	d = kvtophys(t) | L1_COARSE;
	hw_phys_write(l1pa, &d, 4);
	return t;
}

} // namespace

void
trap_env_map(vaddr_t uva, void *kva, bool writable)
{
	uint32_t *l2 = l2_for(uva);
	l2[(uva >> 12) & 0xff] = kvtophys(kva) | (writable ? L2_AP_RW : L2_AP_RO) | L2_SMALL;
	cpu_tlb_flushID();
}

void *
trap_env_page(int i)
{
	return pages[i];
}

void
trap_env_setup(void)
{
	if (!booted) {
		sync_boot(PRI_KERNEL);
		set_cpufuncs();
		arm_trap_init();
		undefined_init();
		booted = true;
		image = (uint8_t *)ktest_kvm_alloc(ELF_IMAGE_MAX);
	}
	ttb = hw_cp15_read(2, 0, 0, 0) & 0xffffc000u;
	// A fresh user space: every user MiB unmapped.
	const uint32_t zero = 0;
	for (uint32_t mb = 0; mb < (KERNEL_BASE >> 20); mb++)
		hw_phys_write(ttb + mb * 4, &zero, 4);
	cpu_tlb_flushID();
	for (int i = 0; i < 3; i++)
		pages[i] = ktest_kvm_alloc(PAGE_SIZE);
	trap_env_map(TRAP_RO_PAGE, pages[0], false);
	trap_env_map(TRAP_RW_PAGE, pages[1], true);

	struct lwp * const l = curlwp;
	struct pcb * const pcb = lwp_getpcb(l);
	if (pcb->pcb_tf == nullptr)
		pcb->pcb_tf = (struct trapframe *)ktest_kvm_alloc(PAGE_SIZE);
	memset(pcb->pcb_tf, 0, sizeof(struct trapframe));
	l->l_private = (void *)0x1234abcdUL;
	l->l_proc->p_emul = &emul_zorvex;
	syscall_intern(l->l_proc);
	cpu_control(0x2, 0x2);	// alignment faults on
}

bool
trap_env_load(const char *name, struct trapframe *tf)
{
	struct trap_prog_req req = {name, image, ELF_IMAGE_MAX, 0};
	if (hw_test_hook("trap_prog_read", (int64_t)(vaddr_t)&req) != 0)
		return false;
	image_len = req.len;
	const elf32_ehdr *eh = (const elf32_ehdr *)image;
	if (image_len < sizeof(*eh) || memcmp(eh->e_ident, "\177ELF", 4) != 0 ||
	    eh->e_machine != 40)
		return false;
	for (int i = 0; i < eh->e_phnum; i++) {
		const elf32_phdr *ph =
		    (const elf32_phdr *)(image + eh->e_phoff + i * eh->e_phentsize);
		if (ph->p_type != 1)
			continue;
		for (vaddr_t va = trunc_page(ph->p_vaddr); va < ph->p_vaddr + ph->p_memsz;
		    va += PAGE_SIZE) {
			uint8_t *kp = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE);
			for (vaddr_t a = va; a < va + PAGE_SIZE; a++) {
				if (a >= ph->p_vaddr && a < ph->p_vaddr + ph->p_filesz)
					kp[a - va] = image[ph->p_offset + (a - ph->p_vaddr)];
			}
			trap_env_map(va, kp, (ph->p_flags & 0x2) != 0);
		}
	}
	for (uint32_t i = 1; i <= STACK_PAGES; i++)
		trap_env_map(TRAP_STACK_TOP - i * PAGE_SIZE, ktest_kvm_alloc(PAGE_SIZE), true);
	cpu_icache_sync_all();

	memset(tf, 0, sizeof(*tf));
	tf->tf_spsr = PSR_USR32_MODE;
	tf->tf_pc = eh->e_entry;
	tf->tf_usr_sp = TRAP_STACK_TOP;
	return true;
}

uint32_t
trap_env_symbol(const char *name)
{
	const elf32_ehdr *eh = (const elf32_ehdr *)image;
	const elf32_shdr *sh = (const elf32_shdr *)(image + eh->e_shoff);
	for (int i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_type != 2)		// symbol table
			continue;
		const char *str = (const char *)image + sh[sh[i].sh_link].sh_offset;
		const elf32_sym *sym = (const elf32_sym *)(image + sh[i].sh_offset);
		for (uint32_t j = 0; j < sh[i].sh_size / sizeof(*sym); j++) {
			if (strcmp(str + sym[j].st_name, name) == 0)
				return sym[j].st_value;
		}
	}
	return 0;
}
