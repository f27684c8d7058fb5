// Root and dump device selection, the option-string parser, the
// system-call trace hooks and the shared default routines.
#ifndef _KERN_KERN_SUBR_H_
#define _KERN_KERN_SUBR_H_

#include "sys/types.h"
#include "sys/device.h"

struct lwp;
struct proc;

extern const char *rootspec;	// configured root device, or null for "?"
extern const char *rootfstype;	// "?": any
extern const char *dumpspec;	// configured dump device, "none", or null
extern dev_t rootdev, dumpdev, dumpcdev;
extern device_t root_device;
extern int md_is_root;
extern int booted_partition;

void	setroot(device_t, int);
device_t getdisk(char *, int, int, dev_t *, int);
device_t finddevice(const char *);
const char *getwedgename(const char *, int);

// The file systems that can mount a root, for the file-system prompt:
// fills up to max names, returns how many there are. The VFS layer
// provides it; without one there are none.
int	rootfs_names(const char **, int);

bool	optstr_get(const char *, const char *, char *, size_t);

bool	trace_is_enabled(struct proc *);
int	trace_enter(register_t, const register_t *, int);
void	trace_exit(register_t, register_t[], int);

int	enodev(void);
int	enxio(void);
int	enoioctl(void);
int	enosys(void);
int	eopnotsupp(void);
int	nullop(void *);
void	voidop(void);
bool	cpu_kpreempt_enter(uintptr_t, int);
void	cpu_kpreempt_exit(uintptr_t);

#endif
