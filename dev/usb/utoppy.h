// The Topfield recorder's file-transfer device, as a program sees it.
#ifndef _DEV_USB_UTOPPY_H_
#define _DEV_USB_UTOPPY_H_

#include "sys/types.h"
#include "sys/ttycom.h"

// Lays out the records and ioctl numbers through which a program lists, reads, writes, renames and
// deletes files on the recorder. Paths travel as 32-bit user addresses inside the records, so the
// layouts do not depend on the width of a pointer. An ioctl number that carries a record embeds
// its size, so changing a record's size also changes its number.
enum : uint32_t { UTOPPY_FTYPE_UNKNOWN = 0, UTOPPY_FTYPE_DIR = 1, UTOPPY_FTYPE_FILE = 2 };

// What a read returns while a directory is listed.
struct __attribute__((packed, aligned(4))) utoppy_dirent {
	char	ud_path[96];
	uint32_t ud_type;
	uint64_t ud_size;
	uint64_t ud_mtime;
	uint32_t ud_attributes;
};
// The packing matters here: 96 path bytes and a 4-byte type put ud_size at 100, which is not a
// multiple of 8, so natural alignment could add a gap.
static_assert(sizeof(struct utoppy_dirent) == 120 && offsetof(struct utoppy_dirent, ud_size) == 100 &&
    offsetof(struct utoppy_dirent, ud_mtime) == 108, "utoppy_dirent");

struct __attribute__((packed, aligned(4))) utoppy_stats {
	uint64_t us_hdd_size;	// bytes
	uint64_t us_hdd_free;
};
static_assert(sizeof(struct utoppy_stats) == 16, "utoppy_stats");

struct __attribute__((packed, aligned(4))) utoppy_readfile {
	uint32_t ur_path;	// user address
	uint64_t ur_offset;
};
static_assert(sizeof(struct utoppy_readfile) == 12, "utoppy_readfile");

struct __attribute__((packed, aligned(4))) utoppy_writefile {
	uint32_t uw_path;	// user address
	uint64_t uw_offset;
	uint64_t uw_size;
	uint64_t uw_mtime;
};
static_assert(sizeof(struct utoppy_writefile) == 28 && offsetof(struct utoppy_writefile, uw_mtime) == 20,
    "utoppy_writefile");

struct utoppy_rename {
	uint32_t ur_old_path;	// user addresses
	uint32_t ur_new_path;
};
static_assert(sizeof(struct utoppy_rename) == 8, "utoppy_rename");

inline constexpr u_long UTOPPYIOTURBO = _IOW('t', 1, 4);
inline constexpr u_long UTOPPYIOCANCEL = _IO('t', 2);
inline constexpr u_long UTOPPYIOREBOOT = _IO('t', 3);
inline constexpr u_long UTOPPYIOSTATS = _IOR('t', 4, sizeof(struct utoppy_stats));
inline constexpr u_long UTOPPYIORENAME = _IOW('t', 5, sizeof(struct utoppy_rename));
inline constexpr u_long UTOPPYIOMKDIR = _IOW('t', 6, 4);
inline constexpr u_long UTOPPYIODELETE = _IOW('t', 7, 4);
inline constexpr u_long UTOPPYIOREADDIR = _IOW('t', 8, 4);
inline constexpr u_long UTOPPYIOREADFILE = _IOW('t', 9, sizeof(struct utoppy_readfile));
inline constexpr u_long UTOPPYIOWRITEFILE = _IOW('t', 10, sizeof(struct utoppy_writefile));
// A number is the direction bits, the length shifted by 16, the group letter and the command: a
// 12-byte readfile gives 0x80000000 | 0x0C0000 | 0x7400 | 9, or 0x800C7409.
static_assert(UTOPPYIOTURBO == 0x80047401 && UTOPPYIOCANCEL == 0x20007402 &&
    UTOPPYIOSTATS == 0x40107404 && UTOPPYIORENAME == 0x80087405 &&
    UTOPPYIOREADFILE == 0x800C7409 && UTOPPYIOWRITEFILE == 0x801C740A, "utoppy ioctls");

#endif
