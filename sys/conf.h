#ifndef _SYS_CONF_H_
#define _SYS_CONF_H_

// The device switches: a device number's major selects the driver's entry
// points; the conversion table ties driver names to their majors.

#include "sys/types.h"
#include "sys/link_set.h"
#include "sys/mutex.h"

struct buf;
struct uio;
struct tty;
struct knote;
struct lwp;

enum : int {
	D_OTHER = 0x0000,
	D_TAPE = 0x0001,
	D_DISK = 0x0002,
	D_TTY = 0x0003,
	D_TYPEMASK = 0x00ff,
	D_MPSAFE = 0x0100,
	D_NEGOFFSAFE = 0x0200,	// mmap accepts negative offsets
};

struct bdevsw {
	int	(*d_open)(dev_t, int, int, struct lwp *);
	int	(*d_close)(dev_t, int, int, struct lwp *);
	void	(*d_strategy)(struct buf *);
	int	(*d_ioctl)(dev_t, u_long, void *, int, struct lwp *);
	int	(*d_dump)(dev_t, daddr_t, void *, size_t);
	int	(*d_psize)(dev_t);
	int	d_flag;
};

struct cdevsw {
	int	(*d_open)(dev_t, int, int, struct lwp *);
	int	(*d_close)(dev_t, int, int, struct lwp *);
	int	(*d_read)(dev_t, struct uio *, int);
	int	(*d_write)(dev_t, struct uio *, int);
	int	(*d_ioctl)(dev_t, u_long, void *, int, struct lwp *);
	void	(*d_stop)(struct tty *, int);
	struct tty *(*d_tty)(dev_t);
	int	(*d_poll)(dev_t, int, struct lwp *);
	paddr_t	(*d_mmap)(dev_t, off_t, int);
	int	(*d_kqfilter)(dev_t, struct knote *);
	int	d_flag;
};

// Device-node creation data (kinds) for the tools that make the nodes.
enum : int {
	DEVNODE_DONTBOTHER = 0,
	DEVNODE_SINGLE = 1,
	DEVNODE_VECTOR = 2,
};

struct devsw_conv {
	const char *d_name;
	int	d_bmajor;
	int	d_cmajor;
	int	d_vectdim_kind;
	int	d_vectdim_flags;
	int	d_vectdim_start;
	int	d_vectdim_end;
};

inline constexpr int MAXDEVSW = 512;

extern const struct bdevsw **bdevsw;
extern const struct cdevsw **cdevsw;
extern struct devsw_conv *devsw_conv;
extern const int sys_bdevsws, sys_cdevsws;
extern int max_bdevsws, max_cdevsws, max_devsw_convs;
extern kmutex_t device_lock;

// The compiled-in tables of the kernel configuration.
extern const struct bdevsw *bdevsw0[];
extern const struct cdevsw *cdevsw0[];
extern struct devsw_conv devsw_conv0[];

// A driver's switches: its record joins the link set devsw_records beside
// them, and before the tables are first read each record goes into the
// slots the configuration gives its name; a kernel built without the
// driver keeps those slots empty.
struct devsw_record {
	const char	*dr_name;
	const struct bdevsw *dr_bdev;
	const struct cdevsw *dr_cdev;
};
#define DEVSW_RECORD(name, bdev, cdev)                                         \
	static const struct devsw_record devsw_record_##name = {#name, bdev, cdev}; \
	__link_set_add_rodata(devsw_records, devsw_record_##name)
__link_set_decl(devsw_records, const struct devsw_record);

// The configuration's slots by driver name (-1: none of that kind),
// ending with a null name.
struct devsw_slot {
	const char	*ds_name;
	int		 ds_bmajor, ds_cmajor;
};
extern const struct devsw_slot devsw_slots[];

void	devsw_init(void);
int	devsw_attach(const char *, const struct bdevsw *, int *, const struct cdevsw *, int *);
int	devsw_detach(const struct bdevsw *, const struct cdevsw *);
const struct bdevsw *bdevsw_lookup(dev_t);
const struct cdevsw *cdevsw_lookup(dev_t);
int	bdevsw_lookup_major(const struct bdevsw *);
int	cdevsw_lookup_major(const struct cdevsw *);
const char *bdevsw_getname(int);
const char *cdevsw_getname(int);
const char *devsw_blk2name(int);
int	devsw_name2blk(const char *, char *, size_t);
int	devsw_name2chr(const char *, char *, size_t);
dev_t	devsw_blk2chr(dev_t);
dev_t	devsw_chr2blk(dev_t);

int	bdev_open(dev_t, int, int, struct lwp *);
int	bdev_close(dev_t, int, int, struct lwp *);
void	bdev_strategy(struct buf *);
int	bdev_ioctl(dev_t, u_long, void *, int, struct lwp *);
int	bdev_dump(dev_t, daddr_t, void *, size_t);
int	bdev_size(dev_t);
int	bdev_type(dev_t);
int	cdev_open(dev_t, int, int, struct lwp *);
int	cdev_close(dev_t, int, int, struct lwp *);
int	cdev_read(dev_t, struct uio *, int);
int	cdev_write(dev_t, struct uio *, int);
int	cdev_ioctl(dev_t, u_long, void *, int, struct lwp *);
void	cdev_stop(struct tty *, int);
struct tty *cdev_tty(dev_t);
int	cdev_poll(dev_t, int, struct lwp *);
paddr_t	cdev_mmap(dev_t, off_t, int);
int	cdev_kqfilter(dev_t, struct knote *);
int	cdev_type(dev_t);

#endif
