#ifndef _SYS_FILE_H_
#define _SYS_FILE_H_

// An open file: the object behind one or more descriptors, and the
// operations of its type.

#include "sys/types.h"
#include "sys/signal.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/fcntl.h"
#include "sys/ttycom.h"

struct file;
struct uio;
struct stat;
struct knote;
struct proc;
struct kauth_cred;
typedef struct kauth_cred *kauth_cred_t;

struct fileops {
	int	(*fo_read)(struct file *, off_t *, struct uio *, kauth_cred_t, int);
	int	(*fo_write)(struct file *, off_t *, struct uio *, kauth_cred_t, int);
	int	(*fo_ioctl)(struct file *, u_long, void *);
	int	(*fo_fcntl)(struct file *, u_int, void *);
	int	(*fo_poll)(struct file *, int);
	int	(*fo_stat)(struct file *, struct stat *);
	int	(*fo_close)(struct file *);
	int	(*fo_kqfilter)(struct file *, struct knote *);
	void	(*fo_restart)(struct file *);
	void	(*fo_spare1)(void);
	void	(*fo_spare2)(void);
};

struct file {
	off_t	f_offset;		// under f_lock when it moves
	kauth_cred_t f_cred;		// the opener's, counted
	const struct fileops *f_ops;
	void	*f_data;
	LIST_ENTRY(file) f_list;	// filehead, under filelist_lock
	kmutex_t f_lock;		// f_count, f_flag updates, f_offset moves
	int	f_flag;
	u_int	f_marker;
	u_int	f_type;
	u_int	f_advice;
	u_int	f_count;
	u_int	f_msgcount;
	u_int	f_unpcount;
	struct file *f_unplist;
};

// f_type
constexpr u_int DTYPE_VNODE = 1, DTYPE_SOCKET = 2, DTYPE_PIPE = 3, DTYPE_KQUEUE = 4,
    DTYPE_MISC = 5, DTYPE_MQUEUE = 7, DTYPE_SEM = 8;

LIST_HEAD(filelist, file);
extern struct filelist filehead;
extern kmutex_t filelist_lock;		// filehead and nfiles
extern u_int nfiles;
extern int maxfiles;

int	closef(struct file *);

// Signals the descriptor layer raises (SIGPIPE, SIGXFSZ): posted through
// this hook, called with proc_lock held; the signal code installs psignal.
extern void (*file_psignal_hook)(struct proc *, int);
void	file_psignal(struct proc *, int);
struct file *fgetdummy(void);
void	fputdummy(struct file *);

int	fnullop_fcntl(struct file *, u_int, void *);
int	fnullop_poll(struct file *, int);
int	fnullop_kqfilter(struct file *, struct knote *);
void	fnullop_restart(struct file *);
int	fbadop_read(struct file *, off_t *, struct uio *, kauth_cred_t, int);
int	fbadop_write(struct file *, off_t *, struct uio *, kauth_cred_t, int);
int	fbadop_ioctl(struct file *, u_long, void *);
int	fbadop_stat(struct file *, struct stat *);
int	fbadop_close(struct file *);

// ioctl command words: the shared ones come from the terminal commands'
// header, so that the two can be included together.
constexpr u_long IOCPARM_MASK = 0x1fff, IOCPARM_MAX = 4096, IOC_DIRMASK = 0xe0000000;
inline u_long IOCGROUP(u_long x) { return (x >> 8) & 0xff; }
constexpr u_long FIOCLEX = 0x20006601, FIONCLEX = 0x20006602, FIOGETBMAP = 0xc008667a,
    FIOGETBMAP_OLD = 0xc004667a;
static_assert(FIONREAD == 0x4004667f && FIONBIO == 0x8004667e && FIOASYNC == 0x8004667d &&
    FIONWRITE == 0x40046679 && FIONSPACE == 0x40046678 && FIOGETOWN == 0x4004667b &&
    FIOSETOWN == 0x8004667c && TIOCSCTTY == 0x20007461 && TIOCSPGRP == 0x80047476 &&
    TIOCGPGRP == 0x40047477);

#endif
