// Disk quotas of the UFS family: the in-core quota record and its cache,
// and the entry points the allocation, truncation, ownership and creation
// paths call.
#ifndef _UFS_UFS_QUOTA_H_
#define _UFS_UFS_QUOTA_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "ufs/ufs/quota1.h"

struct inode;
struct vnode;
struct mount;
struct lwp;
struct kauth_cred;
struct ufs_mountdata;
struct quotactl_args;

// Quota types.
constexpr int USRQUOTA = 0, GRPQUOTA = 1, MAXQUOTAS = 2;
#define NODQUOT	((struct dquot *)nullptr)

// um_ufsflags: which quota format is on.
constexpr int UMF_QUOTA1 = 0x4, UMF_QUOTA2 = 0x8;
// The second format's files were found damaged: quotas are out of service.
constexpr int UMF_QUOTA2_DAMAGED = 0x10;
// um_qstate, per type.
constexpr uint8_t QSTATE_OPENING = 0x1, QSTATE_CLOSING = 0x2;

// chkdq and chkiq flags.
constexpr int FORCE = 0x1;

// One (file system, type, id) in use.
struct dquot {
	LIST_ENTRY(dquot) dq_chain;	// hash chain; dqlock
	uint16_t dq_flags;		// dq_interlock
	uint16_t dq_type;
	uint32_t dq_cnt;		// references; dqlock
	uint32_t dq_ident;
	struct ufs_mountdata *dq_ump;
	kmutex_t dq_interlock;		// the record below; before dqlock
	struct dqblk dq_un;
	// Second format: where the id's entry is, both 0 while it has none
	// (no entry sits at offset 0, the header's place); dq_interlock.
	int64_t	dq2_lblkno;
	uint32_t dq2_blkoff;
};
#define dq_bhard	dq_un.dqb_bhard
#define dq_bsoft	dq_un.dqb_bsoft
#define dq_bused	dq_un.dqb_bused
#define dq_ihard	dq_un.dqb_ihard
#define dq_isoft	dq_un.dqb_isoft
#define dq_iused	dq_un.dqb_iused
#define dq_bdeadline	dq_un.dqb_bdeadline
#define dq_ideadline	dq_un.dqb_ideadline

// dq_flags
constexpr uint16_t DQ_MOD = 0x4, DQ_NOLIMITS = 0x8, DQ_BWARNED = 0x10, DQ_IWARNED = 0x20;

// Guards the hash table, every dq_cnt, um_qstate and the quota-file fields
// of every mount; after any record's dq_interlock, never held across I/O.
extern kmutex_t dqlock;
extern kcondvar_t dqcv;			// "quota": a quota file opened or closed
extern const char *const quotatypes[MAXQUOTAS];

void	dqinit(void);
void	dqreinit(void);
void	dqdone(void);
int	dqget(struct vnode *, u_long, struct ufs_mountdata *, int, struct dquot **);
void	dqref(struct dquot *);
void	dqrele(struct vnode *, struct dquot *);
// Asserts that no cached record still uses vp as its mount's quota file.
void	dqflush(struct vnode *vp);

int	getinoquota(struct inode *);
int	chkdq(struct inode *, int64_t, struct kauth_cred *, int);
int	chkiq(struct inode *, int32_t, struct kauth_cred *, int);
int	qsync(struct mount *);
void	ufsquota_init(struct inode *);
void	ufsquota_free(struct inode *);
int	quota_handle_cmd(struct mount *, struct lwp *, struct quotactl_args *);
// The clock grace periods run on, and the mount point quota messages name.
int64_t	quota_now(void);
const char *quota_mntname(const struct ufs_mountdata *);
// At unmount: flushes the mount's vnodes and turns every type off.
int	quota1_umount(struct mount *, int);

#endif
