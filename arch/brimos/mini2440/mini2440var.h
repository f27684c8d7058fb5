#ifndef _BRIMOS_MINI2440_MINI2440VAR_H_
#define _BRIMOS_MINI2440_MINI2440VAR_H_

// The MINI2440 board: its memory, the device windows, the boot loader's
// boot-information block.

#include "sys/types.h"
#include "sys/device.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

inline constexpr uint32_t MINI2440_SDRAM_START = 0x30000000;
inline constexpr uint32_t MINI2440_SDRAM_PAGES = 0x4000;	// 64 MiB
inline constexpr uint32_t MINI2440_IMAGE_PA = 0x30200000;
// The boot allocations, from the image's load address down.
inline constexpr uint32_t MINI2440_POOL_START = 0x30000000;
inline constexpr uint32_t MINI2440_POOL_END = 0x30200000;

// The device windows (1 MiB each).
inline constexpr vaddr_t MINI2440_GPIO_VBASE = 0xfd000000;
inline constexpr vaddr_t MINI2440_INTCTL_VBASE = 0xfd100000;
inline constexpr vaddr_t MINI2440_CLKMAN_VBASE = 0xfd200000;
inline constexpr vaddr_t MINI2440_UART_VBASE = 0xfd300000;

// The boot-information block: entries of {length, type, payload}, the
// first marked at offset 8.
inline constexpr size_t BOOTINFO_SIZE = 4096;
inline constexpr uint32_t BOOTINFO_MAGIC = 0xb007babe;
enum : int {
	BTINFO_SYMTAB = 2,
	BTINFO_BOOTARGS = 3,
	BTINFO_BOOTPATH = 4,
	BTINFO_ROOTDEVICE = 5,
	BTINFO_NET = 6,
};

struct btinfo_common {
	uint32_t	len;
	uint32_t	type;
};

struct btinfo_rootdevice {
	struct btinfo_common common;
	char		devname[16];
	uint32_t	unit;
	uint32_t	partition;
};
static_assert(sizeof(struct btinfo_rootdevice) == 32, "boot loader's layout");

struct btinfo_net {
	struct btinfo_common common;
	char		devname[16];
	uint32_t	cookie;
	uint8_t		mac_address[6];
};
static_assert(__builtin_offsetof(struct btinfo_net, mac_address) == 28, "boot loader's layout");

struct btinfo_symtab {
	struct btinfo_common common;
	uint32_t	nsym;
	uint32_t	ssym;
	uint32_t	esym;
};

extern char bootinfo[BOOTINFO_SIZE];
extern struct btinfo_rootdevice *bi_rdev;
extern struct btinfo_net *bi_net;
extern struct btinfo_common *bi_path;

// The first entry of the type, or null.
void	*lookup_bootinfo(int type);
// bootinfo from the block at arg: a copy when marked, else zeros.
void	mini2440_copy_bootinfo(const void *arg);
void	mini2440_device_register(device_t dev, void *aux);

// The loader's r0, which the entry hands initarm.
void	mini2440_start(uint32_t r0);

#endif
