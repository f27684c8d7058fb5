// The classic quota file: one 32-byte record per id, indexed by id.
#ifndef _UFS_UFS_QUOTA1_H_
#define _UFS_UFS_QUOTA1_H_

#include "sys/types.h"
#include "sys/quota.h"

struct inode;
struct vnode;
struct mount;
struct lwp;
struct dquot;
struct ufs_mountdata;
struct kauth_cred;

// One record of a quota file, in the file system's byte order. A limit
// of 0 is no limit; usage must stay below a hard limit.
struct dqblk {
	uint32_t dqb_bhard;		// blocks, in 512-byte units
	uint32_t dqb_bsoft;
	uint32_t dqb_bused;
	uint32_t dqb_ihard;
	uint32_t dqb_isoft;
	uint32_t dqb_iused;
	uint32_t dqb_bdeadline;		// id 0: the default block grace period
	uint32_t dqb_ideadline;		// id 0: the default inode grace period
};
static_assert(sizeof(struct dqblk) == 32);
static_assert(offsetof(struct dqblk, dqb_iused) == 20);
static_assert(offsetof(struct dqblk, dqb_ideadline) == 28);

constexpr int64_t QUOTA1_DEFAULT_GRACE = 7 * 24 * 60 * 60;

void	dqblk_to_quotavals(const struct dqblk *, struct quotaval *blocks,
	    struct quotaval *files);
void	quotavals_to_dqblk(const struct quotaval *blocks, const struct quotaval *files,
	    struct dqblk *);
// One limit of a quota value as the record stores it.
uint32_t quotaval_to_limit(int64_t);

int	chkdq1(struct inode *, int64_t, struct kauth_cred *, int);
int	chkiq1(struct inode *, int32_t, struct kauth_cred *, int);
int	dq1get(struct vnode *, u_long, struct ufs_mountdata *, int, struct dquot *);
int	dq1sync(struct vnode *, struct dquot *);
int	q1sync(struct mount *);
int	quota1_handle_cmd_quotaon(struct lwp *, struct ufs_mountdata *, int, const char *);
int	quota1_handle_cmd_quotaoff(struct lwp *, struct ufs_mountdata *, int);
int	quota1_handle_cmd_get(struct ufs_mountdata *, const struct quotakeyrec *,
	    struct quotaval *);
int	quota1_handle_cmd_put(struct ufs_mountdata *, const struct quotakeyrec *,
	    const struct quotaval *);

#endif
