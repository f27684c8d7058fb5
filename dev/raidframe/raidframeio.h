// RAIDframe records that cross the user boundary, and the control
// operation numbers. Native byte order; offsets fixed by the static_asserts.
#ifndef _DEV_RAIDFRAME_RAIDFRAMEIO_H_
#define _DEV_RAIDFRAME_RAIDFRAMEIO_H_

#include "sys/types.h"

// These bounds are array dimensions in the records below, so changing one changes the layout that
// programs see. One more column would add 10 rows of 8 + 50 bytes, 580 in all, to RaidConfig.
inline constexpr int RF_MAXROW = 10;
inline constexpr int RF_MAXCOL = 40;
inline constexpr int RF_MAXSPARE = 10;
inline constexpr int RF_MAXDBGV = 75;
inline constexpr int RF_MAXDBGVLEN = 50;
inline constexpr int RF_NAMELEN = 50;
// Bounds each of the two disk lists in DeviceConfig. It is smaller than the 400 places of the
// RaidConfig grid, so code that fills a list must stop here.
inline constexpr int RF_MAX_DISKS = 128;
inline constexpr int RF_LAYOUT_DATA_MAX = 10000;

// On-disk component label (392 bytes).
struct ComponentLabel {
	int32_t version;
	int32_t serialNumber;
	int32_t modCounter;
	int32_t row;
	int32_t column;
	int32_t numRows;
	int32_t numColumns;
	int32_t clean;
	int32_t status;
	int32_t sectorsPerStripeUnit;
	int32_t stripeUnitsPerParityUnit;
	int32_t stripeUnitsPerReconUnit;
	int32_t parityConfig;
	int32_t maxOutstanding;
	int32_t blockSize;
	// Only 32 bits wide. The upper word, numBlocksHi, sits apart at offset 216 while this one is
	// at 60, so a 64-bit count has to be joined from two places; partitionSize at 64 and
	// partitionSizeHi at 220 are split alike.
	uint32_t numBlocks;
	uint32_t partitionSize;
	// The parity map words, at offsets 68 to 84. Here the tick comes before the cooldown, the
	// reverse of ParityMapParams, so the values must be copied field by field and not as a block.
	int32_t parityMapModCount;
	uint32_t parityMapFlags;
	int32_t parityMapTickMs;
	int32_t parityMapCooldown;
	int32_t parityMapRegions;
	// Fills 112 bytes, from 88 up to autoconfigure at 200. A field carved out of this array must
	// shorten it by the same amount, or the later fields move on disks already labelled.
	int32_t future_use[28];
	int32_t autoconfigure;
	int32_t rootPartition;
	int32_t lastUnit;
	int32_t configOrder;
	uint32_t numBlocksHi;
	uint32_t partitionSizeHi;
	int32_t future_use2[42];
};
static_assert(sizeof(ComponentLabel) == 392);
static_assert(__builtin_offsetof(ComponentLabel, parityMapRegions) == 84);
static_assert(__builtin_offsetof(ComponentLabel, autoconfigure) == 200);
static_assert(__builtin_offsetof(ComponentLabel, partitionSizeHi) == 220);

// Component status, in labels and disk records.
enum : int32_t {
	// These values are stored in labels on disk, so existing numbers must not be reassigned.
	RF_COMP_OPTIMAL = 0,
	RF_COMP_FAILED = 1,
	RF_COMP_RECONSTRUCTING = 2,
	RF_COMP_DIST_SPARED = 3,
	RF_COMP_SPARED = 4,
	RF_COMP_SPARE = 5,
	RF_COMP_USED_SPARE = 6,
};

// Single bits that can be combined, so 5 is RF_PMFLAG_SET with RF_PMFLAG_DISABLED; test them with
// a mask and not by equality.
enum : uint32_t { RF_PMFLAG_SET = 1, RF_PMFLAG_USED = 2, RF_PMFLAG_DISABLED = 4 };

// Packed because devs starts at offset 12, right after three 32-bit words, where eight-byte
// alignment would push it to 16. Fields may therefore be misaligned, and taking a plain pointer to
// one is not portable.
struct __attribute__((packed)) RaidConfig {
	int32_t numRows;
	int32_t numColumns;
	int32_t numSpares;
	uint64_t devs[RF_MAXROW][RF_MAXCOL];
	char devnames[RF_MAXROW][RF_MAXCOL][RF_NAMELEN];
	uint64_t spare_devs[RF_MAXSPARE];
	char spare_names[RF_MAXSPARE][RF_NAMELEN];
	uint64_t sectPerSU;
	uint64_t SUsPerPU;
	uint64_t SUsPerRU;
	// One byte here but a 32-bit word in ComponentLabel, so the two are converted by assignment.
	char parityConfig;
	char diskQueueType[1024];
	// One byte, so a request cannot ask for more than 255, though the label has 32 bits for it.
	uint8_t maxOutstandingDiskReqs;
	char debugVars[RF_MAXDBGV][RF_MAXDBGVLEN];
	uint32_t layoutSpecificSize;
	uint32_t layoutSpecific;	// user address; the kernel keeps its copy apart
	int32_t force;
};
// The 400 device numbers take 3200 bytes, so the names begin at 12 + 3200 = 3212; their 20000
// bytes and the 80 of spare_devs lead to spare_names at 23292.
static_assert(sizeof(RaidConfig) == 28604);
static_assert(__builtin_offsetof(RaidConfig, devnames) == 3212);
static_assert(__builtin_offsetof(RaidConfig, spare_names) == 23292);
static_assert(__builtin_offsetof(RaidConfig, sectPerSU) == 23792);
static_assert(__builtin_offsetof(RaidConfig, parityConfig) == 23816);
static_assert(__builtin_offsetof(RaidConfig, maxOutstandingDiskReqs) == 24841);
static_assert(__builtin_offsetof(RaidConfig, layoutSpecificSize) == 28592);

// The older configuration record: 32-bit device numbers, no padding
// before the stripe values.
struct __attribute__((packed)) RaidConfig50 {
	int32_t numRows;
	int32_t numColumns;
	int32_t numSpares;
	int32_t devs[RF_MAXROW][RF_MAXCOL];
	char devnames[RF_MAXROW][RF_MAXCOL][RF_NAMELEN];
	int32_t spare_devs[RF_MAXSPARE];
	char spare_names[RF_MAXSPARE][RF_NAMELEN];
	uint64_t sectPerSU;
	uint64_t SUsPerPU;
	uint64_t SUsPerRU;
	char parityConfig;
	char diskQueueType[1024];
	uint8_t maxOutstandingDiskReqs;
	char debugVars[RF_MAXDBGV][RF_MAXDBGVLEN];
	uint32_t layoutSpecificSize;
	uint32_t layoutSpecific;
	int32_t force;
};
// Smaller than RaidConfig by 1640 bytes: 410 device numbers, 400 in the grid and 10 spares, at
// four bytes less each. The offsets differ from devnames on, so one record cannot be read through
// the other's type.
static_assert(sizeof(RaidConfig50) == 26964);
static_assert(__builtin_offsetof(RaidConfig50, devnames) == 1612);
static_assert(__builtin_offsetof(RaidConfig50, spare_devs) == 21612);
static_assert(__builtin_offsetof(RaidConfig50, spare_names) == 21652);
static_assert(__builtin_offsetof(RaidConfig50, sectPerSU) == 22152);
static_assert(__builtin_offsetof(RaidConfig50, parityConfig) == 22176);
static_assert(__builtin_offsetof(RaidConfig50, maxOutstandingDiskReqs) == 23201);
static_assert(__builtin_offsetof(RaidConfig50, debugVars) == 23202);
static_assert(__builtin_offsetof(RaidConfig50, layoutSpecificSize) == 26952);
static_assert(__builtin_offsetof(RaidConfig50, force) == 26960);

// Packed so that numBlocks can follow at 68, after 56 bytes of name and three 32-bit words.
struct __attribute__((packed)) RaidDisk {
	char devname[56];
	int32_t status;
	int32_t spareRow;
	int32_t spareCol;
	uint64_t numBlocks;
	int32_t blockSize;
	uint64_t partitionSize;
	int32_t auto_configured;
	uint64_t dev;
};
static_assert(sizeof(RaidDisk) == 100);
static_assert(__builtin_offsetof(RaidDisk, numBlocks) == 68);
static_assert(__builtin_offsetof(RaidDisk, dev) == 92);

// Both lists have their full 128 places whatever the counts say, so the size is constant: 16 +
// 12800 + 4 + 12800 = 25620.
struct __attribute__((packed)) DeviceConfig {
	int32_t rows;
	int32_t cols;
	int32_t maxqdepth;
	int32_t ndevs;
	RaidDisk devs[RF_MAX_DISKS];
	int32_t nspares;
	RaidDisk spares[RF_MAX_DISKS];
};
static_assert(sizeof(DeviceConfig) == 25620);
static_assert(__builtin_offsetof(DeviceConfig, nspares) == 12816);

// Matches RaidDisk for its first 92 bytes and differs only in the width of dev. Each element is
// still four bytes shorter, so a list must be converted one disk at a time.
struct __attribute__((packed)) RaidDisk50 {
	char devname[56];
	int32_t status;
	int32_t spareRow;
	int32_t spareCol;
	uint64_t numBlocks;
	int32_t blockSize;
	uint64_t partitionSize;
	int32_t auto_configured;
	uint32_t dev;	// low half of the device number
};
static_assert(sizeof(RaidDisk50) == 96);
static_assert(__builtin_offsetof(RaidDisk50, dev) == 92);

struct __attribute__((packed)) DeviceConfig50 {
	int32_t rows;
	int32_t cols;
	int32_t maxqdepth;
	int32_t ndevs;
	RaidDisk50 devs[RF_MAX_DISKS];
	int32_t nspares;
	RaidDisk50 spares[RF_MAX_DISKS];
};
static_assert(sizeof(DeviceConfig50) == 24596);
// The header's 16 bytes and 128 disks of 96 bytes put nspares at 12304, against 12816 in
// DeviceConfig.
static_assert(__builtin_offsetof(DeviceConfig50, nspares) == 12304);

// Accumulated access statistics of one array.
struct __attribute__((packed)) AccTotals {
	uint64_t suspendOverheadUs;
	uint64_t mapUs;
	uint64_t lockUs;
	uint64_t dagCreateUs;
	uint64_t dagRetryUs;
	uint64_t execUs;
	uint64_t execEngineUs;
	uint64_t cleanupUs;
	uint64_t userRecCount;
	uint64_t reconStartToFetchUs;
	uint64_t reconFetchToReturnUs;
	uint64_t reconReturnToSubmitUs;
	uint64_t reconIOOverflowCount;
	uint64_t reconPhysIOUs;
	uint64_t reconPhysIOCount;
	uint64_t reconDiskWaitUs;
	uint64_t reconRecCount;
	uint64_t xorUs;
	uint64_t queueUs;
	uint64_t parityLogUs;
	uint64_t diskQueueUs;
	uint64_t diskWaitUs;
	uint64_t totalUs;
	uint64_t numLogEntries;
	uint64_t physIOOverflowCount;
	uint64_t physIOCount;
	uint64_t physIOUs;
	uint64_t bigValues;
	// The 28 counters before it take 224 bytes, and each histogram 201 * 4 = 804, which gives 1028
	// for the second and 1832 for the whole.
	uint32_t diskWaitHistogram[201];
	uint32_t totalHistogram[201];
};
static_assert(sizeof(AccTotals) == 1832);
static_assert(__builtin_offsetof(AccTotals, userRecCount) == 64);
static_assert(__builtin_offsetof(AccTotals, reconRecCount) == 128);
static_assert(__builtin_offsetof(AccTotals, numLogEntries) == 184);
static_assert(__builtin_offsetof(AccTotals, diskWaitHistogram) == 224);
static_assert(__builtin_offsetof(AccTotals, totalHistogram) == 1028);

struct ReconRequest {
	int32_t row;
	int32_t col;
	int32_t flags;
	uint32_t raidPtr;	// filled in by the kernel; not used from user space
	int32_t reserved;
};
static_assert(sizeof(ReconRequest) == 20);
inline constexpr int RF_FDFLAGS_RECON = 1;

struct SingleComponent {
	int32_t row;
	int32_t column;
	char component_name[RF_NAMELEN];
	// Spells out the two bytes that alignment would add after the 50-byte name, making the record
	// 60 bytes with no hidden gap.
	char pad[2];
};
static_assert(sizeof(SingleComponent) == 60);

struct ProgressInfo {
	uint64_t remaining;
	uint64_t completed;
	uint64_t total;
};
static_assert(sizeof(ProgressInfo) == 24);

// The numbers follow the BSD ioctl encoding: direction in the top bits, argument length in the 13
// bits from bit 16, then a group byte, 0x72, and the command. A record that changes size therefore
// needs a new number. In RFIOC_FAIL_DISK the length is 0x14, or 20 bytes, the size of
// ReconRequest.
inline constexpr u_long RFIOC_CONFIGURE50 = 0x80047201;
inline constexpr u_long RFIOC_SHUTDOWN = 0x20007202;
inline constexpr u_long RFIOC_FAIL_DISK = 0x80147205;
inline constexpr u_long RFIOC_RECON_STATUS = 0xC0047206;
inline constexpr u_long RFIOC_REWRITE_PARITY = 0x20007207;
inline constexpr u_long RFIOC_COPYBACK = 0x20007208;
inline constexpr u_long RFIOC_GET_SIZE = 0x4004720E;
inline constexpr u_long RFIOC_GET_INFO50 = 0xC004720F;
inline constexpr u_long RFIOC_RESET_ACCTOTALS = 0x20007210;
// Length 0x728 is 1832, the size of AccTotals, which is copied out whole.
inline constexpr u_long RFIOC_GET_ACCTOTALS = 0x47287211;
inline constexpr u_long RFIOC_KEEP_ACCTOTALS = 0x80047212;
inline constexpr u_long RFIOC_GET_COMPONENT_LABEL = 0xC0047213;
// Length 0x188 is 392, a whole ComponentLabel, copied in.
inline constexpr u_long RFIOC_INIT_LABELS = 0x81887215;
// Length 0x3C is 60, the size of SingleComponent, as in the other requests beginning 0x803C.
inline constexpr u_long RFIOC_ADD_HOT_SPARE = 0x803C7216;
inline constexpr u_long RFIOC_REMOVE_HOT_SPARE = 0x803C7217;
inline constexpr u_long RFIOC_REBUILD_IN_PLACE = 0x803C7218;
inline constexpr u_long RFIOC_CHECK_PARITY = 0xC0047219;
inline constexpr u_long RFIOC_PARITYREWRITE_STATUS = 0xC004721A;
inline constexpr u_long RFIOC_COPYBACK_STATUS = 0xC004721B;
inline constexpr u_long RFIOC_SET_AUTOCONFIG = 0xC004721C;
inline constexpr u_long RFIOC_SET_ROOT = 0xC004721D;
inline constexpr u_long RFIOC_DELETE_COMPONENT = 0x803C721E;
inline constexpr u_long RFIOC_INCORPORATE_HOT_SPARE = 0x803C721F;
inline constexpr u_long RFIOC_RECON_STATUS_EXT = 0xC0047220;
inline constexpr u_long RFIOC_PARITYREWRITE_STATUS_EXT = 0xC0047221;
inline constexpr u_long RFIOC_COPYBACK_STATUS_EXT = 0xC0047222;
// The argument is only four bytes. RaidConfig, at 28604, is beyond the 8191 that the length field
// can express, so the record cannot travel in the argument itself.
inline constexpr u_long RFIOC_CONFIGURE = 0x80047223;
inline constexpr u_long RFIOC_GET_INFO = 0xC0047224;

// Length 0x230 is 560, the size of ParityMapStatus; the 0x0C in RFIOC_PARITYMAP_SET_PARAMS is the
// 12 of ParityMapParams.
inline constexpr u_long RFIOC_PARITYMAP_STATUS = 0x42307225;
inline constexpr u_long RFIOC_PARITYMAP_GET_DISABLE = 0x40047226;
inline constexpr u_long RFIOC_PARITYMAP_SET_DISABLE = 0x80047227;
inline constexpr u_long RFIOC_PARITYMAP_SET_PARAMS = 0x800C7228;

struct ParityMapParams {
	int32_t cooldown;
	int32_t tickms;
	int32_t regions;
};
static_assert(sizeof(ParityMapParams) == 12);

// Needs no packing: enabled and the three parameters fill 16 bytes, so region_size is already
// aligned, and the 512 bytes of dirty end at 536, a multiple of eight, where ctrs begins.
struct ParityMapStatus {
	int32_t enabled;
	ParityMapParams params;
	uint64_t region_size;
	uint8_t dirty[512];
	uint64_t ctrs[3];	// writes begun, cache synchronisations, clearings
};
static_assert(sizeof(ParityMapStatus) == 560);
static_assert(__builtin_offsetof(ParityMapStatus, region_size) == 16);
static_assert(__builtin_offsetof(ParityMapStatus, dirty) == 24);
static_assert(__builtin_offsetof(ParityMapStatus, ctrs) == 536);

#endif
