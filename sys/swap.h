// Swap control as programs see it: the swapctl commands and the records
// SWAP_STATS and SWAP_STATS50 fill (little-endian, packed).
#ifndef _SYS_SWAP_H_
#define _SYS_SWAP_H_

#include "sys/types.h"

// Command numbers are part of the user interface; 4 is not assigned here.
constexpr int SWAP_ON = 1;
constexpr int SWAP_OFF = 2;
constexpr int SWAP_NSWAP = 3;
constexpr int SWAP_CTL = 5;
constexpr int SWAP_STATS50 = 6;
constexpr int SWAP_DUMPDEV = 7;
constexpr int SWAP_GETDUMPDEV = 8;
constexpr int SWAP_DUMPOFF = 9;
constexpr int SWAP_STATS = 10;

// Separate bits, so one se_flags value can hold several: 0x3 is in use and enabled.
constexpr int SWF_INUSE = 0x1;
constexpr int SWF_ENABLE = 0x2;
constexpr int SWF_BUSY = 0x4;
constexpr int SWF_FAKE = 0x8;

constexpr int SWAP_PATH_MAX = 1025;

// The path's 1025 bytes plus 3 of padding make 1028, and 24 before them give 1052. Without
// packing, the 64-bit se_dev would round the size up to 1056 and break the stride of an array.
struct swapent {
	uint64_t se_dev;
	int32_t	se_flags;
	int32_t	se_nblks;
	int32_t	se_inuse;
	int32_t	se_priority;
	char	se_path[SWAP_PATH_MAX];
	char	se_pad[3];
} __attribute__((packed));
static_assert(sizeof(struct swapent) == 1052);
static_assert(__builtin_offsetof(struct swapent, se_path) == 24);

// The 32-bit device number moves the path to offset 20.
struct swapent50 {
	uint32_t se50_dev;
	int32_t	se50_flags;
	int32_t	se50_nblks;
	int32_t	se50_inuse;
	int32_t	se50_priority;
	char	se50_path[SWAP_PATH_MAX];
	char	se50_pad[3];
} __attribute__((packed));
static_assert(sizeof(struct swapent50) == 1048);
static_assert(__builtin_offsetof(struct swapent50, se50_path) == 20);

struct sys_swapctl_args { int32_t cmd; uint32_t arg; int32_t misc; };

#endif
