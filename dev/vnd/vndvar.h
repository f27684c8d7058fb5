// The vnode disk: its ioctl records and the compressed image's header.
#ifndef _DEV_VND_VNDVAR_H_
#define _DEV_VND_VNDVAR_H_

#include "sys/types.h"

struct vnd_geometry {
	uint32_t vng_secsize;
	uint32_t vng_nsectors;	// per track
	uint32_t vng_ntracks;	// per cylinder
	uint32_t vng_ncylinders;
};
static_assert(sizeof(struct vnd_geometry) == 16);

struct vnd_config {
	uint32_t vc_file;	// user address of the path
	uint32_t vc_flags;
	struct vnd_geometry vc_geom;
	uint32_t vc_osize;	// out: bytes, low 32 bits
	uint64_t vc_size;	// out: bytes
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct vnd_config) == 36);
static_assert(__builtin_offsetof(struct vnd_config, vc_size) == 28);

struct vnd_unitinfo {
	int32_t	ui_unit;
	uint64_t ui_dev;
	uint64_t ui_ino;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct vnd_unitinfo) == 20);

struct vnd_unitinfo_old {
	int32_t	ui_unit;
	uint32_t ui_dev;
	uint64_t ui_ino;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct vnd_unitinfo_old) == 16);

struct vnd_unitinfo_oldest {
	int32_t	ui_unit;
	uint32_t ui_dev;
	uint32_t ui_ino;
};
static_assert(sizeof(struct vnd_unitinfo_oldest) == 12);

enum : uint32_t {
	VNDCF_GEOMETRY = 0x1,
	VNDCF_READONLY = 0x2,
	VNDCF_FORCE = 0x4,
	VNDCF_COMPRESSED = 0x400,
};

inline constexpr u_long VNDIOC_CONFIGURE = 0xc0244600;
inline constexpr u_long VNDIOC_CONFIGURE_OLD = 0xc01c4600;
inline constexpr u_long VNDIOC_UNCONFIGURE = 0x80244601;
inline constexpr u_long VNDIOC_UNCONFIGURE_OLD = 0x801c4601;
inline constexpr u_long VNDIOC_QUERY = 0xc0144603;
inline constexpr u_long VNDIOC_QUERY_OLD = 0xc0104603;
inline constexpr u_long VNDIOC_QUERY_OLDEST = 0xc00c4602;

// Compressed image (big-endian): 128 bytes not interpreted, the
// uncompressed block size, the number of blocks, then the offset table
// of blocks + 1 entries.
struct vndz_header {
	uint8_t	vz_preamble[128];
	uint32_t vz_blksize;
	uint32_t vz_nblocks;
};
static_assert(sizeof(struct vndz_header) == 136);

#endif
