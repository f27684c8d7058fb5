#ifndef _ARM_MACHDEP_H_
#define _ARM_MACHDEP_H_

// The ARM port's machine-dependent kernel services: late start-up, the
// vector page, the reboot helpers and crash dumps.

#include "sys/types.h"

struct device;

// arm32_vector_init's mask: bit n installs vector n.
enum : u_int {
	ARM_VEC_RESET = 0x01,
	ARM_VEC_UNDEFINED = 0x02,
	ARM_VEC_SWI = 0x04,
	ARM_VEC_PREFETCH_ABORT = 0x08,
	ARM_VEC_DATA_ABORT = 0x10,
	ARM_VEC_ADDRESS_EXCEPTION = 0x20,
	ARM_VEC_IRQ = 0x40,
	ARM_VEC_FIQ = 0x80,
	ARM_VEC_ALL = 0xff,
};
// The vector page image: eight instructions, and the handler words they
// load this many bytes further on.
inline constexpr size_t ARM_VEC_DATA_OFFSET = 0x11C;
// The image arm32_vector_init copies from; a hosted image has none (the
// simulator takes the exceptions), so the vector page is left as it is.
extern const uint32_t *arm32_vector_image;

void	cpu_startup(void);
void	arm32_vector_init(vaddr_t va, u_int which);
[[noreturn]] void halt(void);
void	bootsync(void);
int	mm_md_physacc(paddr_t pa, int prot);
void	cpu_rootconf(void);
// What the board's initarm leaves for the port: RAM, its free part, the
// message buffer's pages and the boot arguments.
extern paddr_t physical_start, physical_end;
extern paddr_t physical_freestart, physical_freeend;
extern u_int free_pages;
extern int physmem;
extern paddr_t msgbufphys;
extern char *boot_args;
// What cpu_startup maps at msgbufphys and fills: a board gives the
// message buffer at least these pages, or the ring runs over whatever
// it allocated next (lwp0's u-area).
inline constexpr u_int ARM32_MSGBUF_PAGES = 8;

// Set by the board's start-up code when it wants to see every device as
// it attaches (its properties: clock rates, interrupt numbers).
extern void (*arm_device_register)(struct device *dev, void *aux);

extern vaddr_t vector_page;
extern int cpu_do_powersave;
extern int kernel_debug;
extern const char *booted_kernel;

// Crash dumps.
extern dev_t dumpdev;
extern daddr_t dumplo;
extern int dumpsize;
void	dumpsys(void);
void	dodumpsys(void);
void	cpu_dumpconf(void);
int	cpu_dumpsize(void);
u_long	cpu_dump_mempagecnt(void);
int	cpu_dump(void);

#endif
