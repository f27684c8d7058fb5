#ifndef _SYS_FSTRANS_H_
#define _SYS_FSTRANS_H_

// File-system transactions: operations bracket themselves so that the
// file system can be suspended in a quiet state; and the copy-on-write
// handlers that see every buffer before it is written to the device.

#include "sys/types.h"

struct mount;
struct buf;

enum fstrans_state : int {
	FSTRANS_NORMAL = 0,
	FSTRANS_SUSPENDING = 1,
	FSTRANS_SUSPENDED = 2,
};

enum fstrans_lock_type : int {
	FSTRANS_LAZY = 1,
	FSTRANS_SHARED = 2,
	FSTRANS_EXCL = 3,
};

// Commands of VFS_SUSPENDCTL.
constexpr int SUSPEND_SUSPEND = 1, SUSPEND_RESUME = 2;

void	fstrans_init(void);
int	fstrans_mount(struct mount *);
void	fstrans_unmount(struct mount *);
int	_fstrans_start(struct mount *, enum fstrans_lock_type, int);
inline int fstrans_start(struct mount *mp, enum fstrans_lock_type t)
	{ return _fstrans_start(mp, t, 1); }
inline int fstrans_start_nowait(struct mount *mp, enum fstrans_lock_type t)
	{ return _fstrans_start(mp, t, 0); }
void	fstrans_done(struct mount *);
bool	fstrans_is_owner(struct mount *);
int	fstrans_setstate(struct mount *, enum fstrans_state);
enum fstrans_state fstrans_getstate(struct mount *);
void	fstrans_dump(int);

int	vfs_suspend(struct mount *, int);
void	vfs_resume(struct mount *);

typedef int (*fscow_handler_t)(void *, struct buf *, bool);
int	fscow_establish(struct mount *, fscow_handler_t, void *);
int	fscow_disestablish(struct mount *, fscow_handler_t, void *);
int	fscow_run(struct buf *, bool);

#endif
