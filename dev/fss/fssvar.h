// The file-system snapshot device: its user-visible records and ioctls.
#ifndef _DEV_FSS_FSSVAR_H_
#define _DEV_FSS_FSSVAR_H_

#include "sys/types.h"
#include "sys/ttycom.h"

constexpr uint32_t FSS_UNCONFIGURE_ON_CLOSE = 0x1, FSS_UNLINK_BSTORE = 0x2;

// 32-bit user space: pointers are 4 bytes.
struct fss_config {
	uint32_t fc_mount;		// user path of the mount point
	uint32_t fc_backing;		// user path of the backing store
	uint32_t fc_csize;		// cluster size, 0 = default
	uint32_t fc_flags;
};
static_assert(sizeof(struct fss_config) == 16);

struct fss_status {
	char	fs_mount[90];
	uint8_t	fs_pad[2];
	int64_t	fs_sec;
	int32_t	fs_usec;
	uint32_t fs_csize;
	int64_t	fs_mntsize;
	int64_t	fs_bssize;
} __attribute__((packed));
static_assert(sizeof(struct fss_status) == 124);

struct fss_status120 {
	char	fs_mount[90];
	uint8_t	fs_pad[2];
	int32_t	fs_sec;
	int32_t	fs_usec;
	uint32_t fs_csize;
	int64_t	fs_mntsize;
	int64_t	fs_bssize;
} __attribute__((packed));
static_assert(sizeof(struct fss_status120) == 120);

inline constexpr u_long FSS_IOC_CONFIG = 0x80104605, FSS_IOC_CONFIG12 = 0x800c4600,
    FSS_IOC_CLEAR = 0x20004602, FSS_IOC_GET = 0x407c4601, FSS_IOC_GET120 = 0x40784601,
    FSS_IOC_SETUFLAGS = 0x80044603, FSS_IOC_GETUFLAGS = 0x40044604;
static_assert(FSS_IOC_CONFIG == _IOW('F', 5, sizeof(struct fss_config)));

#endif
