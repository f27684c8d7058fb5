// The second quota format: per type one ordinary file of the file system,
// a header block with the default limits and a hash table of entry chains,
// then fixed-size entries, one per id with usage or limits.
#ifndef _UFS_UFS_QUOTA2_H_
#define _UFS_UFS_QUOTA2_H_

#include "sys/types.h"
#include "sys/quota.h"

struct inode;
struct vnode;
struct mount;
struct dquot;
struct ufs_mountdata;
struct kauth_cred;
struct quotakcursor;

constexpr uint32_t Q2_HEAD_MAGIC = 0xB746915E;
constexpr int N_QL = 2;				// object types: blocks, files
constexpr int QL_BLOCK = 0, QL_FILE = 1;
constexpr uint64_t Q2V_NOLIMIT = ~(uint64_t)0;
constexpr int64_t Q2_DEFAULT_GRACE = 7 * 24 * 60 * 60;

// Superblock quota flags.
constexpr uint8_t FS_Q2_DO_TYPE_USER = 0x1, FS_Q2_DO_TYPE_GROUP = 0x2;

// quota_check_limit results.
constexpr int QL_S_ALLOW_OK = 0, QL_S_ALLOW_SOFT = 1, QL_S_DENY_GRACE = 2,
    QL_S_DENY_HARD = 3, QL_F_CROSS = 0x80;
inline int
QL_STATUS(int r)
{
	return r & 0x0f;
}

// All fields in the file system's byte order (only native order here).
struct quota2_val {
	uint64_t q2v_hardlimit;
	uint64_t q2v_softlimit;
	uint64_t q2v_cur;
	int64_t	q2v_time;		// grace end, 0 when not running
	int64_t	q2v_grace;
};
static_assert(sizeof(struct quota2_val) == 40);
static_assert(offsetof(struct quota2_val, q2v_cur) == 16);
static_assert(offsetof(struct quota2_val, q2v_grace) == 32);

struct quota2_entry {
	struct quota2_val q2e_val[N_QL];
	uint64_t q2e_next;		// file offset of the chain's next entry, 0 at the end
	uint32_t q2e_uid;
	uint32_t q2e_pad;
};
static_assert(sizeof(struct quota2_entry) == 96);
static_assert(offsetof(struct quota2_entry, q2e_next) == 80);
static_assert(offsetof(struct quota2_entry, q2e_uid) == 88);

struct quota2_header {
	uint32_t q2h_magic_number;
	uint8_t	q2h_type;
	uint8_t	q2h_hash_shift;
	uint16_t q2h_hash_size;
	struct quota2_entry q2h_defentry;
	uint64_t q2h_free;
	// q2h_hash_size chain heads follow (quota2_heads).
};
static_assert(sizeof(struct quota2_header) == 112);
static_assert(offsetof(struct quota2_header, q2h_type) == 4);
static_assert(offsetof(struct quota2_header, q2h_hash_shift) == 5);
static_assert(offsetof(struct quota2_header, q2h_hash_size) == 6);
static_assert(offsetof(struct quota2_header, q2h_defentry) == 8);
static_assert(offsetof(struct quota2_header, q2h_free) == 104);

inline uint64_t *
quota2_heads(struct quota2_header *q2h)
{
	return (uint64_t *)(q2h + 1);
}

// Where block 0's entries start for a header with 2^shift chains.
inline uint64_t
quota2_blk0_first(unsigned shift)
{
	return sizeof(struct quota2_header) + sizeof(uint64_t) * (1u << shift);
}

int	quota2_create_blk0(uint64_t bsize, void *bp, int shift, int type, int ns);
int	quota2_addfreeq2e(struct quota2_header *, void *bp, uint64_t baseoff, uint64_t bsize,
	    int ns);
void	quota2_ufs_rwq2v(const struct quota2_val *, struct quota2_val *, int ns);
void	quota2_ufs_rwq2e(const struct quota2_entry *, struct quota2_entry *, int ns);
int	quota_check_limit(uint64_t cur, uint64_t change, uint64_t soft, uint64_t hard,
	    int64_t expire, int64_t now);

// Does the mount keep second-format quotas that are in service? A quota
// file found damaged takes them out of service for the mount.
bool	quota2_on(const struct ufs_mountdata *);

int	ffs_quota2_mount(struct mount *);

int	chkdq2(struct inode *, int64_t, struct kauth_cred *, int);
int	chkiq2(struct inode *, int32_t, struct kauth_cred *, int);
int	dq2get(struct vnode *, u_long, struct ufs_mountdata *, int, struct dquot *);
int	dq2sync(struct vnode *, struct dquot *);
int	q2sync(struct mount *);
int	quota2_umount(struct mount *, int);
int	quota2_handle_cmd_get(struct ufs_mountdata *, const struct quotakeyrec *,
	    struct quotaval *);
int	quota2_handle_cmd_put(struct ufs_mountdata *, const struct quotakeyrec *,
	    const struct quotaval *);
int	quota2_handle_cmd_delete(struct ufs_mountdata *, const struct quotakeyrec *);
int	quota2_handle_cmd_cursoropen(struct ufs_mountdata *, struct quotakcursor *);
int	quota2_handle_cmd_cursorclose(struct ufs_mountdata *, struct quotakcursor *);
int	quota2_handle_cmd_cursorskipidtype(struct ufs_mountdata *, struct quotakcursor *, int);
int	quota2_handle_cmd_cursoratend(struct ufs_mountdata *, struct quotakcursor *, int *);
int	quota2_handle_cmd_cursorrewind(struct ufs_mountdata *, struct quotakcursor *);
int	quota2_handle_cmd_cursorget(struct ufs_mountdata *, struct quotakcursor *,
	    struct quotakeyrec *, struct quotaval *, unsigned, unsigned *);

#endif
