#ifndef _SYS_PTY_H_
#define _SYS_PTY_H_

// Pseudo-terminals: the table, the naming back-end and the device
// switches of the master and slave sides.

#include "sys/types.h"
#include "sys/conf.h"

struct lwp;
struct vnode;
struct vattr;
struct tty;

inline constexpr int DEFAULT_MAXPTYS = 992;

// pt_flags
enum : int {
	PTF_PKT = 0x08,
	PTF_STOPPED = 0x10,
	PTF_REMOTE = 0x20,
	PTF_NOSTOP = 0x40,
	PTF_UCNTL = 0x80,
};

// How a pseudo-terminal's device nodes are found and named.
struct ptm_pty {
	int	(*allocvp)(struct ptm_pty *, struct lwp *, struct vnode **, dev_t, char);
	int	(*makename)(struct ptm_pty *, struct lwp *, char *, size_t, dev_t, char);
	void	(*getvattr)(struct ptm_pty *, struct lwp *, struct vattr *);
	void	*arg;
};

// What the clone command returns.
struct ptmget {
	int32_t	cfd;
	int32_t	sfd;
	char	cn[16];
	char	sn[16];
};
static_assert(sizeof(struct ptmget) == 40);
static_assert(offsetof(struct ptmget, sn) == 24);

extern int npty;
extern int maxptys;
extern int ptc_major, pts_major;
extern struct ptm_pty *ptm;
extern struct ptm_pty ptm_qorpty;
extern const struct cdevsw ptc_cdevsw, pts_cdevsw;

void	ptyattach(int);
void	ptmattach(int);
// The table alone, for callers that find the majors themselves.
void	pty_init_table(int);
struct ptm_pty *pty_sethandler(struct ptm_pty *);
int	pty_check(int);
bool	pty_isfree(int, int);
int	pty_maxptys(int, int);
dev_t	pty_makedev(char, int);
int	pty_makename(struct ptm_pty *, struct lwp *, char *, size_t, dev_t, char);
int	pty_grant_slave(struct lwp *, dev_t);
int	pty_fill_ptmget(struct lwp *, dev_t, int, int, void *);
int	pty_allocvp(struct ptm_pty *, struct lwp *, struct vnode **, dev_t, char);
void	pty_getvattr(struct ptm_pty *, struct lwp *, struct vattr *);
int	pty_vn_open(struct vnode *, struct lwp *);
int	pty_alloc_master(struct lwp *, int *, dev_t *);
void	ptcwakeup(struct tty *, int);

int	ptcopen(dev_t, int, int, struct lwp *);
int	ptcclose(dev_t, int, int, struct lwp *);
int	ptcread(dev_t, struct uio *, int);
int	ptcwrite(dev_t, struct uio *, int);
int	ptcpoll(dev_t, int, struct lwp *);
int	ptckqfilter(dev_t, struct knote *);
int	ptsopen(dev_t, int, int, struct lwp *);
int	ptsclose(dev_t, int, int, struct lwp *);
int	ptsread(dev_t, struct uio *, int);
int	ptswrite(dev_t, struct uio *, int);
int	ptspoll(dev_t, int, struct lwp *);
void	ptsstart(struct tty *);
void	ptsstop(struct tty *, int);
int	ptyioctl(dev_t, u_long, void *, int, struct lwp *);
struct tty *ptytty(dev_t);

// The clone device: minor 0 hands back a master, 2 a granted master,
// 1 is the clone device itself for its control command.
extern const struct cdevsw ptm_cdevsw;
int	ptmopen(dev_t, int, int, struct lwp *);
int	ptmclose(dev_t, int, int, struct lwp *);
int	ptmioctl(dev_t, u_long, void *, int, struct lwp *);

#endif
