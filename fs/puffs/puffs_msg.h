/*
 * Gives each request a struct that begins with puffs_req, so a receiver can read class, type and
 * identifier before it knows which record it holds. The class selects the enum in which
 * preq_optype is read, and the type selects the struct. A reply travels in the same struct as its
 * request and is copied over the request's buffer, with variable data after the fixed part. The
 * size and offset assertions stop the build when an edit would move a field. Two attribute layouts
 * exist, and the conversion helpers declared at the end translate between them for servers that
 * speak the old one.
 */
#pragma once
// The puffs wire: every record that crosses the server's putter descriptor.
// A user-side library builds the same records, so the layouts are fixed
// here with explicit widths (little-endian, 64-bit fields 4-byte aligned).

#include "sys/types.h"
#include "sys/vnode.h"
#include "dev/putter/putter_sys.h"

// Packing lets a 64-bit field sit on any multiple of 4. In puffs_flush, pf_start is at offset 52,
// where natural alignment would push it to 56 and break the agreed layout.
#define PUFFS_PACKED __attribute__((packed, aligned(4)))

inline constexpr int PUFFSVERSION = 30;
inline constexpr size_t PUFFS_MSG_MAXSIZE = 131072;
inline constexpr size_t PUFFS_MSG_MINSIZE = 8192;
// The largest fixed-size request below, symlink with 2356 bytes, fits in this room.
inline constexpr size_t PUFFS_MSGSTRUCT_MAX = 4096;	// room kept for the record head
inline constexpr int PUFFS_TYPELEN = 32;
inline constexpr int PUFFS_NAMELEN = 1024;
inline constexpr int PUFFS_TYPEPREFIX_LEN = 6;	// "puffs|"
inline constexpr int PUFFS_MAXERRNO = 96;

// Common head of 44 bytes: 8 for the putter header and 36 for the rest. preq_id pairs a reply with
// its request, preq_cookie names the node concerned, and preq_rv brings back the errno.
struct PUFFS_PACKED puffs_req {
	struct putter_hdr preq_pth;
	uint64_t preq_id;
	uint32_t preq_cookie;
	uint16_t preq_opclass;
	uint16_t preq_optype;
	int32_t	preq_rv;
	uint32_t preq_setbacks;
	int32_t	preq_pid;
	int32_t	preq_lid;
	// Tells the server how large a reply may be. It can exceed what is sent, since pth_framelen
	// counts only the bytes that travel.
	uint32_t preq_buflen;
};
static_assert(sizeof(struct puffs_req) == 44);

// The low three bits hold the class and the flags sit above them. A response to a flush carries 5
// | 0x20 | 0x10 = 0x35, and masking with 0x07 gives 5 again.
enum : uint16_t {
	PUFFSOP_VFS = 1, PUFFSOP_VN = 2, PUFFSOP_ERROR = 4, PUFFSOP_FLUSH = 5,
	PUFFSOP_UNMOUNT = 7,
	PUFFSOP_OPCMASK = 0x07, PUFFSOPFLAG_ONEWAY = 0x10, PUFFSOPFLAG_ISRESPONSE = 0x20,
};
inline constexpr int PUFFSOP_OPCLASS(int c) { return c & PUFFSOP_OPCMASK; }

enum : uint16_t {
	PUFFS_VFS_UNMOUNT = 2, PUFFS_VFS_STATVFS = 5, PUFFS_VFS_SYNC = 6,
	PUFFS_VFS_FHTOVP = 8, PUFFS_VFS_VPTOFH = 9, PUFFS_VFS_EXTATTRCTL = 13,
};

// The values are positions, from 0 for LOOKUP to 46 for CLOSEEXTATTR, and they cross the wire. A
// name inserted in the middle would renumber those after it, so additions belong after the last
// one.
enum : uint16_t {
	PUFFS_VN_LOOKUP, PUFFS_VN_CREATE, PUFFS_VN_MKNOD, PUFFS_VN_OPEN, PUFFS_VN_CLOSE,
	PUFFS_VN_ACCESS, PUFFS_VN_GETATTR, PUFFS_VN_SETATTR, PUFFS_VN_READ, PUFFS_VN_WRITE,
	PUFFS_VN_IOCTL, PUFFS_VN_FCNTL, PUFFS_VN_POLL, PUFFS_VN_KQFILTER, PUFFS_VN_REVOKE,
	PUFFS_VN_MMAP, PUFFS_VN_FSYNC, PUFFS_VN_SEEK, PUFFS_VN_REMOVE, PUFFS_VN_LINK,
	PUFFS_VN_RENAME, PUFFS_VN_MKDIR, PUFFS_VN_RMDIR, PUFFS_VN_SYMLINK, PUFFS_VN_READDIR,
	PUFFS_VN_READLINK, PUFFS_VN_ABORTOP, PUFFS_VN_INACTIVE, PUFFS_VN_RECLAIM,
	PUFFS_VN_LOCK, PUFFS_VN_UNLOCK, PUFFS_VN_BMAP, PUFFS_VN_STRATEGY, PUFFS_VN_PRINT,
	PUFFS_VN_ISLOCKED, PUFFS_VN_PATHCONF, PUFFS_VN_ADVLOCK, PUFFS_VN_LEASE,
	PUFFS_VN_WHITEOUT, PUFFS_VN_GETPAGES, PUFFS_VN_PUTPAGES, PUFFS_VN_GETEXTATTR,
	PUFFS_VN_LISTEXTATTR, PUFFS_VN_OPENEXTATTR, PUFFS_VN_DELETEEXTATTR,
	PUFFS_VN_SETEXTATTR, PUFFS_VN_CLOSEEXTATTR,
	PUFFS_VN_MAX = 78,	// room in pa_vnopmask
};

// Error report types (class 4).
enum : uint16_t {
	PUFFS_ERR_ERROR, PUFFS_ERR_MAKENODE, PUFFS_ERR_LOOKUP, PUFFS_ERR_READDIR,
	PUFFS_ERR_READLINK, PUFFS_ERR_READ, PUFFS_ERR_WRITE, PUFFS_ERR_VPTOFH,
	PUFFS_ERR_GETEXTATTR, PUFFS_ERR_LISTEXTATTR,
};

// Reply bits in preq_setbacks.
enum : uint32_t {
	PUFFS_SETBACK_INACT_N1 = 0x1, PUFFS_SETBACK_INACT_N2 = 0x2,
	PUFFS_SETBACK_NOREF_N1 = 0x4, PUFFS_SETBACK_NOREF_N2 = 0x8,
};

struct PUFFS_PACKED puffs_wirecred {
	// Groups start at offset 16, which leaves 64 bytes, or room for sixteen 4-byte ids.
	uint8_t	pkcr_uuc[80];	// a uucred: euid at 4, egid at 8, ngroups (16) at 12, groups at 16
	uint8_t	pkcr_type;
	uint8_t	pkcr_internal;
	uint8_t	pkcr_pad[2];
};
static_assert(sizeof(struct puffs_wirecred) == 84);
enum : uint8_t { PUFFCRED_TYPE_UUC = 1, PUFFCRED_TYPE_INTERNAL = 2 };
enum : uint8_t { PUFFCRED_CRED_NOCRED = 1, PUFFCRED_CRED_FSCRED = 2 };

// The name occupies its full 1024 bytes however short it is, so the record is 4 + 4 + 1024 + 4 + 4
// = 1040 bytes and whatever follows it in a request has a fixed offset.
struct PUFFS_PACKED puffs_wirecn {
	uint32_t wcn_nameiop;
	uint32_t wcn_flags;
	char	wcn_name[PUFFS_NAMELEN];
	uint32_t wcn_namelen;
	uint32_t wcn_consume;
};
static_assert(sizeof(struct puffs_wirecn) == 1040);

struct PUFFS_PACKED puffs_wirets {
	int64_t	tv_sec;
	int32_t	tv_nsec;
};
static_assert(sizeof(struct puffs_wirets) == 12);

// The attribute record as it travels (the system's vattr with fixed widths).
struct PUFFS_PACKED puffs_wirevattr {
	int32_t	va_type;
	uint32_t va_mode;
	uint32_t va_nlink;
	uint32_t va_uid;
	uint32_t va_gid;
	uint64_t va_fsid;
	uint64_t va_fileid;
	uint64_t va_size;
	int32_t	va_blocksize;
	struct puffs_wirets va_atime, va_mtime, va_ctime, va_birthtime;
	uint32_t va_gen;
	uint32_t va_flags;
	uint64_t va_rdev;
	uint64_t va_bytes;
	uint64_t va_filerev;
	uint32_t va_vaflags;
	uint32_t va_spare;
};
static_assert(sizeof(struct puffs_wirevattr) == 136);

// The attribute record of servers speaking the old layout.
struct PUFFS_PACKED puffs_oldvattr {
	int32_t	va_type;
	uint32_t va_mode;
	uint32_t va_nlink;
	uint32_t va_uid;
	uint32_t va_gid;
	// This field, va_rdev and the seconds of the four times are 32 bits wide here and 64 in
	// puffs_wirevattr. That is 4 + 4 + 16 = 24 bytes, the difference between 136 and 112.
	uint32_t va_fsid;
	uint64_t va_fileid;
	uint64_t va_size;
	int32_t	va_blocksize;
	struct { int32_t tv_sec; int32_t tv_nsec; } va_atime, va_mtime, va_ctime, va_birthtime;
	uint32_t va_gen;
	uint32_t va_flags;
	uint32_t va_rdev;
	uint64_t va_bytes;
	uint64_t va_filerev;
	uint32_t va_vaflags;
	uint32_t va_spare;
};
static_assert(sizeof(struct puffs_oldvattr) == 112);

// Node requests.
struct PUFFS_PACKED puffs_vnmsg_lookup {
	struct puffs_req pvn_pr;
	struct puffs_wirecn pvnr_cn;
	struct puffs_wirecred pvnr_cn_cred;
	// The request's inputs end at offset 1168 (44 + 1040 + 84); the fields from here on describe
	// the node that was found.
	uint32_t pvnr_newnode;
	int32_t	pvnr_vtype;
	uint64_t pvnr_size;
	uint64_t pvnr_rdev;
	struct puffs_wirevattr pvnr_va;
	struct puffs_wirets pvnr_va_ttl;
	struct puffs_wirets pvnr_cn_ttl;
};
static_assert(sizeof(struct puffs_vnmsg_lookup) == 1352);
static_assert(offsetof(struct puffs_vnmsg_lookup, pvnr_va) == 1192);

// Here the attributes come before the new node's cookie, the reverse of lookup, which puts
// pvnr_newnode at 1168 + 136 = 1304.
struct PUFFS_PACKED puffs_vnmsg_create {	// also MKNOD and MKDIR
	struct puffs_req pvn_pr;
	struct puffs_wirecn pvnr_cn;
	struct puffs_wirecred pvnr_cn_cred;
	struct puffs_wirevattr pvnr_va;
	uint32_t pvnr_newnode;
	struct puffs_wirets pvnr_va_ttl;
	struct puffs_wirets pvnr_cn_ttl;
};
static_assert(sizeof(struct puffs_vnmsg_create) == 1332);
static_assert(offsetof(struct puffs_vnmsg_create, pvnr_newnode) == 1304);

struct PUFFS_PACKED puffs_vnmsg_symlink {
	struct puffs_req pvn_pr;
	struct puffs_wirecn pvnr_cn;
	struct puffs_wirecred pvnr_cn_cred;
	struct puffs_wirevattr pvnr_va;
	uint32_t pvnr_newnode;
	// The target sits between the cookie and the two lifetimes, so those start at 1304 + 4 + 1024
	// = 2332, not at 1308 as in the create record.
	char	pvnr_link[PUFFS_NAMELEN];
	struct puffs_wirets pvnr_va_ttl;
	struct puffs_wirets pvnr_cn_ttl;
};
static_assert(sizeof(struct puffs_vnmsg_symlink) == 2356);

struct PUFFS_PACKED puffs_vnmsg_open {	// also CLOSE and ACCESS
	struct puffs_req pvn_pr;
	struct puffs_wirecred pvnr_cred;
	int32_t	pvnr_mode;
};
static_assert(sizeof(struct puffs_vnmsg_open) == 132);

struct PUFFS_PACKED puffs_vnmsg_getattr {	// also SETATTR
	struct puffs_req pvn_pr;
	struct puffs_wirecred pvnr_cred;
	struct puffs_wirevattr pvnr_va;
	struct puffs_wirets pvnr_va_ttl;
};
static_assert(sizeof(struct puffs_vnmsg_getattr) == 276);

// Data follows the 144 fixed bytes. Moving 8192 bytes therefore takes a buffer of 8336, of which a
// read request need send only the first 144.
struct PUFFS_PACKED puffs_vnmsg_rw {	// READ and WRITE
	struct puffs_req pvn_pr;
	struct puffs_wirecred pvnr_cred;
	int64_t	pvnr_offset;
	uint32_t pvnr_resid;
	int32_t	pvnr_ioflag;
	uint8_t	pvnr_data[];
};
static_assert(sizeof(struct puffs_vnmsg_rw) == 144);

struct PUFFS_PACKED puffs_vnmsg_poll {
	struct puffs_req pvn_pr;
	int32_t	pvnr_events;
};
static_assert(sizeof(struct puffs_vnmsg_poll) == 48);

struct PUFFS_PACKED puffs_vnmsg_mmap {
	struct puffs_req pvn_pr;
	int32_t	pvnr_prot;
	struct puffs_wirecred pvnr_cred;
};
static_assert(sizeof(struct puffs_vnmsg_mmap) == 132);

struct PUFFS_PACKED puffs_vnmsg_fsync {
	struct puffs_req pvn_pr;
	struct puffs_wirecred pvnr_cred;
	int64_t	pvnr_offlo;
	int64_t	pvnr_offhi;
	int32_t	pvnr_flags;
};
static_assert(sizeof(struct puffs_vnmsg_fsync) == 148);

struct PUFFS_PACKED puffs_vnmsg_seek {
	struct puffs_req pvn_pr;
	struct puffs_wirecred pvnr_cred;
	int64_t	pvnr_oldoff;
	int64_t	pvnr_newoff;
};
static_assert(sizeof(struct puffs_vnmsg_seek) == 144);

struct PUFFS_PACKED puffs_vnmsg_remove {	// also RMDIR and LINK
	struct puffs_req pvn_pr;
	struct puffs_wirecn pvnr_cn;
	struct puffs_wirecred pvnr_cn_cred;
	uint32_t pvnr_cookie_targ;
};
static_assert(sizeof(struct puffs_vnmsg_remove) == 1172);

// Carries two complete names with their credentials, 1124 bytes each, and then three cookies: 44 +
// 2 * 1124 + 12 = 2304.
struct PUFFS_PACKED puffs_vnmsg_rename {
	struct puffs_req pvn_pr;
	struct puffs_wirecn pvnr_cn_src;
	struct puffs_wirecred pvnr_cn_src_cred;
	struct puffs_wirecn pvnr_cn_targ;
	struct puffs_wirecred pvnr_cn_targ_cred;
	uint32_t pvnr_cookie_src;
	uint32_t pvnr_cookie_targ;
	uint32_t pvnr_cookie_targdir;
};
static_assert(sizeof(struct puffs_vnmsg_rename) == 2304);

struct PUFFS_PACKED puffs_vnmsg_readdir {
	struct puffs_req pvn_pr;
	struct puffs_wirecred pvnr_cred;
	int64_t	pvnr_offset;
	uint32_t pvnr_resid;
	uint32_t pvnr_ncookies;
	int32_t	pvnr_eofflag;
	uint32_t pvnr_dentoff;
	// A flexible array adds nothing to sizeof, so the asserted 152 is also the offset of the first
	// data byte.
	uint8_t	pvnr_data[];
};
static_assert(sizeof(struct puffs_vnmsg_readdir) == 152);

struct PUFFS_PACKED puffs_vnmsg_readlink {
	struct puffs_req pvn_pr;
	struct puffs_wirecred pvnr_cred;
	uint32_t pvnr_linklen;
	char	pvnr_link[PUFFS_NAMELEN];
};
static_assert(sizeof(struct puffs_vnmsg_readlink) == 1156);

struct PUFFS_PACKED puffs_vnmsg_abortop {
	struct puffs_req pvn_pr;
	struct puffs_wirecn pvnr_cn;
	struct puffs_wirecred pvnr_cn_cred;
};
static_assert(sizeof(struct puffs_vnmsg_abortop) == 1168);

struct PUFFS_PACKED puffs_vnmsg_reclaim {
	struct puffs_req pvn_pr;
	int32_t	pvnr_nlookup;
};
static_assert(sizeof(struct puffs_vnmsg_reclaim) == 48);

struct PUFFS_PACKED puffs_vnmsg_pathconf {
	struct puffs_req pvn_pr;
	int32_t	pvnr_name;
	int32_t	pvnr_retval;
};
static_assert(sizeof(struct puffs_vnmsg_pathconf) == 52);

struct PUFFS_PACKED puffs_vnmsg_advlock {
	struct puffs_req pvn_pr;
	uint8_t	pvnr_fl[24];	// the flock record
	uint32_t pvnr_id;
	int32_t	pvnr_op;
	int32_t	pvnr_flags;
};
static_assert(sizeof(struct puffs_vnmsg_advlock) == 80);

struct PUFFS_PACKED puffs_vnmsg_getextattr {
	struct puffs_req pvn_pr;
	int32_t	pvnr_attrnamespace;
	// A fixed field again, so the credentials stay at 44 + 4 + 256 = 304 for a name of any length.
	char	pvnr_attrname[256];	// 255 and a pad byte
	struct puffs_wirecred pvnr_cred;
	uint32_t pvnr_datasize;
	uint32_t pvnr_resid;
	uint8_t	pvnr_data[];
};
static_assert(sizeof(struct puffs_vnmsg_getextattr) == 396);

struct PUFFS_PACKED puffs_vnmsg_listextattr {
	struct puffs_req pvn_pr;
	int32_t	pvnr_attrnamespace;
	struct puffs_wirecred pvnr_cred;
	uint32_t pvnr_datasize;
	uint32_t pvnr_resid;
	int32_t	pvnr_flag;
	uint8_t	pvnr_data[];
};
static_assert(sizeof(struct puffs_vnmsg_listextattr) == 144);

struct PUFFS_PACKED puffs_vnmsg_setextattr {
	struct puffs_req pvn_pr;
	int32_t	pvnr_attrnamespace;
	char	pvnr_attrname[256];
	struct puffs_wirecred pvnr_cred;
	uint32_t pvnr_resid;
	uint8_t	pvnr_data[];
};
static_assert(sizeof(struct puffs_vnmsg_setextattr) == 392);

struct PUFFS_PACKED puffs_vnmsg_deleteextattr {
	struct puffs_req pvn_pr;
	int32_t	pvnr_attrnamespace;
	char	pvnr_attrname[256];
	struct puffs_wirecred pvnr_cred;
};
static_assert(sizeof(struct puffs_vnmsg_deleteextattr) == 388);

// File-system requests.
struct PUFFS_PACKED puffs_vfsmsg_unmount {
	struct puffs_req pvfsr_pr;
	int32_t	pvfsr_flags;
};
static_assert(sizeof(struct puffs_vfsmsg_unmount) == 48);

// Sizes both the statvfs reply and the buffer in the mount arguments, so a change here moves
// pa_oldlayout and trips the assertions on both records.
inline constexpr size_t PUFFS_STATVFS_SIZE = 2228;
struct PUFFS_PACKED puffs_vfsmsg_statvfs {
	struct puffs_req pvfsr_pr;
	uint8_t	pvfsr_sb[PUFFS_STATVFS_SIZE];
};
static_assert(sizeof(struct puffs_vfsmsg_statvfs) == 2272);

struct PUFFS_PACKED puffs_vfsmsg_sync {
	struct puffs_req pvfsr_pr;
	struct puffs_wirecred pvfsr_cred;
	int32_t	pvfsr_waitfor;
};
static_assert(sizeof(struct puffs_vfsmsg_sync) == 132);

struct PUFFS_PACKED puffs_vfsmsg_fhtonode {
	struct puffs_req pvfsr_pr;
	uint32_t pvfsr_fhcookie;
	int32_t	pvfsr_fhvtype;
	uint64_t pvfsr_fhsize;
	uint64_t pvfsr_fhrdev;
	uint32_t pvfsr_dsize;
	uint8_t	pvfsr_data[];
};
static_assert(sizeof(struct puffs_vfsmsg_fhtonode) == 72);

struct PUFFS_PACKED puffs_vfsmsg_nodetofh {
	struct puffs_req pvfsr_pr;
	uint32_t pvfsr_fhcookie;
	uint32_t pvfsr_dsize;
	uint8_t	pvfsr_data[];
};
static_assert(sizeof(struct puffs_vfsmsg_nodetofh) == 52);

struct PUFFS_PACKED puffs_vfsmsg_extattrctl {
	struct puffs_req pvfsr_pr;
	int32_t	pvfsr_cmd;
	int32_t	pvfsr_attrnamespace;
	int32_t	pvfsr_flags;
	char	pvfsr_attrname[256];
};
static_assert(sizeof(struct puffs_vfsmsg_extattrctl) == 312);

// Reports and server requests.
struct PUFFS_PACKED puffs_error {
	struct puffs_req perr_pr;
	int32_t	perr_error;
	// puffs_senderr cuts longer text to 255 characters and a terminating null.
	char	perr_str[256];
};
static_assert(sizeof(struct puffs_error) == 304);

// The dispatcher accepts a flush only if the frame is exactly this long, 68 bytes, and answers any
// other length with EINVAL.
struct PUFFS_PACKED puffs_flush {
	struct puffs_req pf_req;
	uint32_t pf_cookie;
	int32_t	pf_op;
	int64_t	pf_start;
	int64_t	pf_end;
};
static_assert(sizeof(struct puffs_flush) == 68);
enum : int32_t {
	PUFFS_FLUSH_DIRNAMES = 1, PUFFS_FLUSH_ALLNAMES = 2, PUFFS_FLUSH_DROPPAGES = 3,
	PUFFS_FLUSH_WRITEPAGES = 4,
};

// Capability and caching flags.
enum : uint32_t {
	PUFFS_KFLAG_NONAMECACHE = 0x001, PUFFS_KFLAG_NOPAGECACHE = 0x002,
	PUFFS_KFLAG_EVERYOP = 0x004, PUFFS_KFLAG_WRITETHROUGH = 0x008,
	PUFFS_KFLAG_INACTDEMAND = 0x010, PUFFS_KFLAG_FULLPATH = 0x020,
	PUFFS_KFLAG_FSTTL = 0x080, PUFFS_KFLAG_KEEPPARENT = 0x100,
	// The union of the flags above: 0x3f for the low six, plus 0x80 and 0x100. Bit 0x40 has no
	// flag and is left out, so a new flag must be added here too.
	PUFFS_KFLAG_MASK = 0x1bf,
};
enum : uint32_t {
	PUFFS_FHFLAG_VARSIZE = 0x1, PUFFS_FHFLAG_NFS2 = 0x2, PUFFS_FHFLAG_NFS3 = 0x4,
	PUFFS_FHFLAG_RAWFID = 0x8, PUFFS_FHFLAG_MASK = 0xf,
};

struct PUFFS_PACKED puffs_mntargs {
	int32_t	pa_vers;
	int32_t	pa_fd;
	uint32_t pa_flags;
	uint32_t pa_maxmsglen;
	int32_t	pa_nhashbuckets;
	uint32_t pa_fhsize;
	uint32_t pa_fhflags;
	uint8_t	pa_vnopmask[PUFFS_VN_MAX];
	char	pa_typename[PUFFS_TYPELEN];
	char	pa_mntfromname[1024];
	// Brings the offset from 28 + 78 + 32 + 1024 = 1162 to 1164, a multiple of 4, for the root
	// cookie.
	uint8_t	pa_pad[2];
	uint32_t pa_root_cookie;
	int32_t	pa_root_vtype;
	uint64_t pa_root_vsize;
	uint64_t pa_root_rdev;
	uint8_t	pa_svfsbuf[PUFFS_STATVFS_SIZE];
	int32_t	pa_oldlayout;
	// These 508 bytes round the record off at 3928. A field added in front of them has to be taken
	// out of this array to keep the total.
	uint32_t pa_spare[127];
};
static_assert(offsetof(struct puffs_mntargs, pa_vnopmask) == 28);
static_assert(offsetof(struct puffs_mntargs, pa_root_cookie) == 1164);
static_assert(offsetof(struct puffs_mntargs, pa_svfsbuf) == 1188);
static_assert(offsetof(struct puffs_mntargs, pa_oldlayout) == 3416);
static_assert(sizeof(struct puffs_mntargs) == 3928);

// Old-layout lengths of the converted requests.
inline constexpr size_t PUFFS_OLD_LOOKUP_LEN = 1188;
// The shared 1168 bytes, the 112-byte old attributes and the 4-byte cookie make 1284. The lookup
// length above is 1168 plus cookie, type, 8-byte size and a 4-byte device number, 1188, with no
// attributes or lifetimes.
inline constexpr size_t PUFFS_OLD_CREATE_LEN = 1284;
// The old create length plus the 1024-byte target.
inline constexpr size_t PUFFS_OLD_SYMLINK_LEN = 2308;
// 44 + 84 + 112, without the lifetime that ends the current record.
inline constexpr size_t PUFFS_OLD_GETATTR_LEN = 240;

// Protocol helpers (puffs_proto.cc).
int	puffs_mntargs_check(struct puffs_mntargs *);
void	puffs_mntargs_typename(const struct puffs_mntargs *, char *, size_t);
void	puffs_vattr_to_wire(const struct vattr *, struct puffs_wirevattr *);
void	puffs_vattr_from_wire(const struct puffs_wirevattr *, struct vattr *);
// Old-layout conversion starts from the wire record, not from the system's vattr, so it is a
// second step after puffs_vattr_to_wire.
void	puffs_vattr_to_old(const struct puffs_wirevattr *, struct puffs_oldvattr *);
void	puffs_vattr_from_old(const struct puffs_oldvattr *, struct puffs_wirevattr *);
uint64_t puffs_ttl_ticks(int64_t, int32_t, int);
bool	puffs_ticks_passed(uint32_t, uint32_t);
size_t	puffs_msg_dataroom(uint32_t);
// A result of 0 means converted. On any other result the message layer discards the output and
// sends the request in its current layout.
int	puffs_convert_request(const uint8_t *, size_t, uint8_t *, size_t *);
int	puffs_convert_reply(const uint8_t *, size_t, uint8_t *, size_t);
bool	puffs_errno_valid(int32_t);
