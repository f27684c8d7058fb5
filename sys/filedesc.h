#ifndef _SYS_FILEDESC_H_
#define _SYS_FILEDESC_H_

// Descriptor tables: slots, their bitmaps and the routines that look up,
// allocate, duplicate and close descriptors; and a process's directories.

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/rwlock.h"

struct file;
struct fileops;
struct proc;
struct lwp;
struct vnode;
struct socket;

constexpr int NDFILE = 20, NDFDFILE = 6, NDENTRIES = 32, NDENTRYSHIFT = 5,
    NDENTRYMASK = 31;
constexpr u_int FR_CLOSING = 0x80000000u, FR_MASK = 0x7fffffffu;

// One descriptor slot.
struct alignas(64) fdfile {
	bool	ff_exclose;
	bool	ff_allocated;
	volatile u_int ff_refcnt;	// LWPs using it, FR_CLOSING while a closer waits
	struct file *volatile ff_file;	// null while free, half-open or closing
	void	*ff_knlist;
	kcondvar_t ff_closewait;	// "fdclose"
};

struct fdtab {
	u_int	dt_nfiles;
	struct fdtab *dt_link;		// the smaller array it replaced
	struct fdfile **dt_ff;		// dt_nfiles slots, just after the header
};

struct alignas(64) filedesc {
	struct fdfile fd_dfdfile[NDFDFILE];
	kmutex_t fd_lock;		// everything below; before a file's f_lock
	struct fdtab *volatile fd_dt;	// read without the lock by fd_getfile
	uint32_t *fd_himap;
	uint32_t *fd_lomap;
	void	*fd_knhash;
	int	fd_lastkqfile;
	int	fd_lastfile;
	volatile u_int fd_refcnt;
	u_long	fd_knhashmask;
	int	fd_freefile;
	bool	fd_exclose;
	// Zeroed when the table goes back to the cache: everything from here.
	struct fdtab fd_dtbuiltin;
	struct fdfile *fd_dtbuiltin_ff[NDFILE];
	uint32_t fd_dhimap[1];
	uint32_t fd_dlomap[NDFILE > 1024 ? 0 : 1024 / NDENTRIES];
};

// A process's directories and creation mask.
struct cwdinfo {
	krwlock_t cwdi_lock;
	struct vnode *cwdi_cdir;
	struct vnode *cwdi_rdir;
	struct vnode *cwdi_edir;
	mode_t	cwdi_cmask;
	volatile u_int cwdi_refcnt;
};

extern struct filedesc filedesc0;

struct file *fd_getfile(unsigned);
void	fd_putfile(unsigned);
inline void fd_putvnode(unsigned fd) { fd_putfile(fd); }
inline void fd_putsock(unsigned fd) { fd_putfile(fd); }
int	fd_getvnode(unsigned, struct file **);
int	fd_getsock1(unsigned, struct socket **, struct file **);
int	fd_getsock(unsigned, struct socket **);
struct file *fd_getfile2(struct proc *, unsigned);
int	fd_close(unsigned);

int	fd_alloc(struct proc *, int, int *);
void	fd_tryexpand(struct proc *);
int	fd_allocfile(struct file **, int *);
void	fd_affix(struct proc *, struct file *, unsigned);
void	fd_abort(struct proc *, struct file *, unsigned);
int	fd_dup(struct file *, int, int *, bool);
int	fd_dup2(struct file *, unsigned, int);
void	fd_set_exclose(struct lwp *, int, bool);
int	fd_clone(struct file *, unsigned, int, const struct fileops *, void *);
int	fd_dupopen(int, int *, int, int);

struct filedesc *fd_init(struct filedesc *);
void	fd_share(struct proc *);
void	fd_hold(struct lwp *);
struct filedesc *fd_copy(void);
void	fd_free(void);
void	fd_closeexec(void);
void	fd_sys_init(void);

int	fsetown(pid_t *, u_long, const void *);
int	fgetown(pid_t, u_long, void *);
void	fownsignal(pid_t, int, int, int, void *);

// The process's directories.
struct cwdinfo *cwdinit(void);
void	cwdunshare(struct proc *);
void	cwdexec(struct proc *, struct vnode *);
void	cwdshare(struct proc *);
void	cwdfree(struct cwdinfo *);
extern struct cwdinfo cwdi0;

// The table of an LWP and the directories of its process.
struct filedesc *lwp_fd(struct lwp *);
struct cwdinfo *proc_cwdi(struct proc *);

#endif
