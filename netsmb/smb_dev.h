// The nsmb device's ioctl records, as user space lays them out.
#ifndef _NETSMB_SMB_DEV_H_
#define _NETSMB_SMB_DEV_H_

#include "sys/types.h"
#include "sys/ttycom.h"

// Fixes the binary layout of the records that the nsmb device's ioctls carry, and builds the
// request numbers from the record sizes. User addresses travel as 32-bit integers and gaps are
// spelled out as padding fields, so the layout does not follow the kernel's own pointer size. The
// static assertions pin sizes and offsets, so a changed field stops the build instead of silently
// shifting the ones behind it. The lookup record embeds the session and share records, so resizing
// either of them changes it too.
constexpr int SMB_MAXSRVNAMELEN = 15;
constexpr int SMB_MAXUSERNAMELEN = 128;
constexpr int SMB_MAXPASSWORDLEN_REC = 128;
constexpr int SMB_MAXSHARENAMELEN = 128;
constexpr int SMB_MAXCSNAMELEN = 15;

// Session options.
enum : int {
	SMBVOPT_CREATE = 0x0001,
	SMBVOPT_PRIVATE = 0x0002,
	SMBVOPT_SINGLESHARE = 0x0004,
};
constexpr int SMBSOPT_CREATE = 0x0001;
constexpr int SMBLK_CREATE = 0x0001;
// smb_rq_getenv switches on the same two numbers in co_level: 1 is a circuit, 2 a share below it.
constexpr int SMBL_VC = 1, SMBL_SHARE = 2;

// The name arrays add one byte to their limits for a terminator, which leaves odd offsets:
// ioc_user starts at 76 and takes 129 bytes, so ioc_workgroup starts at 205.
struct smbioc_ossn {
	int32_t	ioc_opt;
	uint32_t ioc_svlen;
	uint32_t ioc_server;	// user pointer
	uint32_t ioc_lolen;
	uint32_t ioc_local;	// user pointer
	char	ioc_srvname[SMB_MAXSRVNAMELEN + 1];
	int32_t	ioc_timeout;
	int32_t	ioc_retrycount;
	char	ioc_localcs[16];
	char	ioc_servercs[16];
	char	ioc_user[SMB_MAXUSERNAMELEN + 1];
	char	ioc_workgroup[SMB_MAXUSERNAMELEN + 1];
	char	ioc_password[SMB_MAXPASSWORDLEN_REC + 1];
	// The password ends at 334 + 129 = 463; this byte brings ioc_owner to 464, a multiple of 4.
	uint8_t	ioc_pad;
	int32_t	ioc_owner;
	int32_t	ioc_group;
	int32_t	ioc_mode;
	int32_t	ioc_rights;
};
static_assert(sizeof(struct smbioc_ossn) == 480);
static_assert(__builtin_offsetof(struct smbioc_ossn, ioc_srvname) == 20);
static_assert(__builtin_offsetof(struct smbioc_ossn, ioc_localcs) == 44);
static_assert(__builtin_offsetof(struct smbioc_ossn, ioc_user) == 76);
static_assert(__builtin_offsetof(struct smbioc_ossn, ioc_workgroup) == 205);
static_assert(__builtin_offsetof(struct smbioc_ossn, ioc_password) == 334);
static_assert(__builtin_offsetof(struct smbioc_ossn, ioc_owner) == 464);

struct smbioc_oshare {
	int32_t	ioc_opt;
	int32_t	ioc_stype;
	char	ioc_share[SMB_MAXSHARENAMELEN + 1];
	char	ioc_password[SMB_MAXPASSWORDLEN_REC + 1];
	// The password ends at 137 + 129 = 266, so two bytes are needed to reach 268.
	uint8_t	ioc_pad[2];
	int32_t	ioc_owner;
	int32_t	ioc_group;
	int32_t	ioc_mode;
	int32_t	ioc_rights;
};
static_assert(sizeof(struct smbioc_oshare) == 284);
static_assert(__builtin_offsetof(struct smbioc_oshare, ioc_password) == 137);
static_assert(__builtin_offsetof(struct smbioc_oshare, ioc_owner) == 268);

struct smbioc_lookup {
	int32_t	ioc_level;
	int32_t	ioc_flags;
	struct smbioc_ossn ioc_ssn;
	struct smbioc_oshare ioc_sh;
};
static_assert(sizeof(struct smbioc_lookup) == 772);
static_assert(__builtin_offsetof(struct smbioc_lookup, ioc_sh) == 488);

struct smbioc_rq {
	uint8_t	ioc_cmd;
	uint8_t	ioc_twc;
	uint8_t	ioc_pad0[2];
	uint32_t ioc_twords;	// user pointer
	uint16_t ioc_tbc;
	uint8_t	ioc_pad1[2];
	uint32_t ioc_tbytes;	// user pointer
	int32_t	ioc_rpbufsz;
	uint32_t ioc_rpbuf;	// user pointer
	uint8_t	ioc_rwc;
	uint8_t	ioc_pad2;
	uint16_t ioc_rbc;
};
static_assert(sizeof(struct smbioc_rq) == 28);
static_assert(__builtin_offsetof(struct smbioc_rq, ioc_rpbuf) == 20);

struct smbioc_t2rq {
	uint16_t ioc_setup[3];
	uint8_t	ioc_pad0[2];
	int32_t	ioc_setupcnt;
	uint32_t ioc_name;	// user pointer
	uint16_t ioc_tparamcnt;
	uint8_t	ioc_pad1[2];
	uint32_t ioc_tparam;
	uint16_t ioc_tdatacnt;
	uint8_t	ioc_pad2[2];
	uint32_t ioc_tdata;
	uint16_t ioc_rparamcnt;
	uint8_t	ioc_pad3[2];
	uint32_t ioc_rparam;
	uint16_t ioc_rdatacnt;
	uint8_t	ioc_pad4[2];
	uint32_t ioc_rdata;
};
static_assert(sizeof(struct smbioc_t2rq) == 48);
static_assert(__builtin_offsetof(struct smbioc_t2rq, ioc_rdata) == 44);

// Packed with 4-byte alignment because of the int64_t: where the ABI aligns that type to 8, the
// plain struct would grow from 20 to 24 bytes.
struct smbioc_rw {
	uint16_t ioc_fh;
	uint8_t	ioc_pad[2];
	uint32_t ioc_base;	// user pointer
	int64_t	ioc_offset;
	int32_t	ioc_cnt;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct smbioc_rw) == 20);
static_assert(__builtin_offsetof(struct smbioc_rw, ioc_offset) == 8);

struct smbioc_flags {
	int32_t	ioc_level;
	int32_t	ioc_mask;
	int32_t	ioc_flags;
};
static_assert(sizeof(struct smbioc_flags) == 12);

inline constexpr u_long _IOWR_N(int n, u_long len)
{
	// With both direction bits set, the record is copied in before the handler runs and copied
	// back out after it.
	return _IOC(IOC_IN | IOC_OUT, 'n', n, len);
}
inline constexpr u_long SMBIOC_OPENSESSION = _IOW('n', 100, sizeof(struct smbioc_ossn));
inline constexpr u_long SMBIOC_OPENSHARE = _IOW('n', 101, sizeof(struct smbioc_oshare));
inline constexpr u_long SMBIOC_REQUEST = _IOWR_N(102, sizeof(struct smbioc_rq));
inline constexpr u_long SMBIOC_T2RQ = _IOWR_N(103, sizeof(struct smbioc_t2rq));
inline constexpr u_long SMBIOC_SETFLAGS = _IOW('n', 104, sizeof(struct smbioc_flags));
inline constexpr u_long SMBIOC_LOOKUP = _IOW('n', 106, sizeof(struct smbioc_lookup));
inline constexpr u_long SMBIOC_READ = _IOWR_N(107, sizeof(struct smbioc_rw));
inline constexpr u_long SMBIOC_WRITE = _IOWR_N(108, sizeof(struct smbioc_rw));
// 0x81e06e64 is the copy-in bit 0x80000000, the size 480 (0x1e0) shifted up by 16, the group 'n'
// (0x6e) and the number 100 (0x64). The size is part of the value, so resizing a record also
// changes its request number.
static_assert(SMBIOC_OPENSESSION == 0x81e06e64 && SMBIOC_OPENSHARE == 0x811c6e65);

struct smb_share;
struct smb_cred;
int	smb_dev2share(int fd, int mode, struct smb_cred *, struct smb_share **);

#endif
