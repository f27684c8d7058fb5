#ifndef _ARM_BOOTCONFIG_H_
#define _ARM_BOOTCONFIG_H_

// The boot-time memory description and the boot-argument scanner.

#include "sys/types.h"

enum { DRAM_BLOCKS = 2 };

struct bootconfig {
	uint32_t dram_block_count;
	struct {
		uint32_t address;	// physical
		uint32_t page_count;	// 4 KiB pages
		uint32_t block_flags;
	} dram_blocks[DRAM_BLOCKS];
};

extern struct bootconfig bootconfig;

// Conversions of get_bootconf_option (the type's low three bits).
enum : int {
	BOOTOPT_TYPE_BOOLEAN = 0,
	BOOTOPT_TYPE_STRING = 1,
	BOOTOPT_TYPE_INT = 2,
	BOOTOPT_TYPE_BININT = 3,
	BOOTOPT_TYPE_HEXINT = 4,
	BOOTOPT_TYPE_MASK = 7,
};

// 1 when the option is in the string and its value converted into
// *result (int for booleans and integers, const char * for strings).
int	get_bootconf_option(const char *string, const char *option, int type, void *result);
// Sets the boot flags the string names in boothowto.
void	parse_mi_bootargs(char *args);

#endif
