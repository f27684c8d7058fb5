// Shared pieces of the second quota format's tests.
#ifndef _TESTS_UFS_UFS_QUOTA2_TEST_H_
#define _TESTS_UFS_UFS_QUOTA2_TEST_H_

#include "sys/types.h"
#include "sys/kauth.h"

struct mount;
struct vnode;

constexpr ino_t Q2T_HELLO = 3;		// the writer's /hello.txt; /quota.user is 4
constexpr uid_t Q2T_USER = 1000;

// Boots, writes mkquota2.py's image of that variant and mounts it on
// /mnt with the caller's terminal captured; the mount's result.
int	q2t_mount(const char *variant, struct mount **);
// /hello.txt emptied and given to uid, locked.
struct vnode *q2t_file(struct mount *, uid_t uid);
kauth_cred_t q2t_cred(uid_t uid);
// len bytes at off through the locked vnode.
int	q2t_write(struct vnode *, off_t off, size_t len, kauth_cred_t);
// What the caller's terminal received since the last clear.
const char *q2t_tty(void);
void	q2t_tty_clear(void);
// The reader's listing of the image's /quota.user (mounted or not).
long	q2t_entries(char *out, size_t outlen);

#endif
