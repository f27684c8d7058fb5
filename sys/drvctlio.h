#ifndef _SYS_DRVCTLIO_H_
#define _SYS_DRVCTLIO_H_

// Requests of the driver-control device. The records have the board's
// 32-bit layout: user addresses are 32-bit words.

#include "sys/types.h"
#include "common/lib/libprop/proplib.h"

inline constexpr int DRVCTL_DEVNAMELEN = 16;
inline constexpr int DRVCTL_MAX_EVENTS = 64;
inline constexpr uint32_t DRVCTL_MAXLOCATORS = 100;

struct devdetachargs {
	char	l_devname[DRVCTL_DEVNAMELEN];
};
static_assert(sizeof(struct devdetachargs) == 16);

struct devpmargs {
	char	devname[DRVCTL_DEVNAMELEN];
	uint32_t flags;
};
static_assert(sizeof(struct devpmargs) == 20);
static_assert(__builtin_offsetof(struct devpmargs, flags) == 16);

enum : uint32_t { DEVPM_F_SUBTREE = 0x1 };

struct devrescanargs {
	char	busname[DRVCTL_DEVNAMELEN];
	char	ifattr[DRVCTL_DEVNAMELEN];
	uint32_t numlocators;
	uint32_t locators;	// user address of 32-bit locators
};
static_assert(sizeof(struct devrescanargs) == 40);
static_assert(__builtin_offsetof(struct devrescanargs, ifattr) == 16);
static_assert(__builtin_offsetof(struct devrescanargs, numlocators) == 32);
static_assert(__builtin_offsetof(struct devrescanargs, locators) == 36);

struct devlistargs {
	char	l_devname[DRVCTL_DEVNAMELEN];
	uint32_t l_childname;	// user address of 16-character slots, or 0
	uint32_t l_children;	// in: slots; out: children
};
static_assert(sizeof(struct devlistargs) == 24);
static_assert(__builtin_offsetof(struct devlistargs, l_childname) == 16);
static_assert(__builtin_offsetof(struct devlistargs, l_children) == 20);

enum : u_long {
	DRVCTL_DETACH = 0x8010447B,
	DRVCTL_RESCAN = 0x8028447C,
	DRVCTL_COMMAND = 0xC008447D,
	DRVCTL_RESUME = 0x8014447E,
	DRVCTL_LIST = 0xC018447F,
	DRVCTL_GET_EVENT = 0x40084480,
	DRVCTL_SUSPEND = 0x80144481,
};

// Open flags of a driver-control descriptor as its ioctl handler sees
// them (the descriptor layer's read, write and non-blocking bits).
enum : int {
	DRVCTL_FREAD = 0x1,
	DRVCTL_FWRITE = 0x2,
	DRVCTL_FNONBLOCK = 0x4,
};

void	drvctl_init(void);
void	drvctlattach(int);
struct cdevsw;
struct lwp;
// Clones a descriptor of its own onto the driver-control file.
int	drvctlopen(dev_t, int, int, struct lwp *);
extern const struct cdevsw drvctl_cdevsw;
// The open and close of a descriptor, as far as the shared queue sees it.
void	drvctl_open1(void);
int	drvctl_close1(void);
// The ioctl handler of a descriptor opened with the given flags.
int	drvctl_ioctl1(int fflag, u_long cmd, void *data);
// The readable events for poll (0 while the queue is empty).
int	drvctl_poll1(int events);

#endif
