// Root and dump device selection with the operator's dialogue, the
// option-string parser, the system-call trace hooks and the system's
// shared default routines.

#include "kern/kern_subr.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/conf.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "dev/cons.h"
#include "machine/cpu.h"
#include "lib/libkern/libkern.h"
#include "sys/ktrace.h"
#include "sys/ptrace.h"

namespace {
constexpr int PSL_SYSCALLEMU = 0x8000000;
}

// The kernel configuration's root choice replaces these.
__attribute__((weak)) const char *rootspec = nullptr;
__attribute__((weak)) const char *rootfstype = "?";
__attribute__((weak)) const char *dumpspec = nullptr;
__attribute__((weak)) int md_is_root;
__attribute__((weak)) dev_t rootdev = NODEV;
__attribute__((weak)) dev_t dumpdev = NODEV;
// Character-device counterpart of dumpdev. setroot derives it once the dump device is settled, and
// sets both to NODEV when there is none.
dev_t dumpcdev = NODEV;
device_t root_device;
__attribute__((weak)) int booted_partition;

// The debugger's entry, when the kernel has one.
#pragma weak cpu_Debugger

__attribute__((weak)) int
rootfs_names(const char **, int)
{
	// With this default is_rootfs finds no match and the file-system prompt accepts only "generic"
	// besides its commands. A strong definition elsewhere replaces it at link time.
	return 0;
}

static bool
is_partitioned(device_t dv)
{
	// Wedges are of class DV_DISK too, so the driver name tells them apart. The distinction
	// decides the device number: a partitioned disk packs unit and partition into the minor, a
	// wedge's minor is its unit alone.
	return device_class(dv) == DV_DISK && !device_is_a(dv, "dk");
}

static bool
is_wedge(device_t dv)
{
	return device_class(dv) == DV_DISK && device_is_a(dv, "dk");
}

static dev_t
diskdev(int maj, int unit, int part)
{
	// Unit 2, partition 1 gives minor 2 * MAXPARTITIONS + 1. Dividing the minor by MAXPARTITIONS
	// gives the unit back, which device_of and the dump defaults rely on.
	return makedev((uint32_t)maj, (uint32_t)(unit * MAXPARTITIONS + part));
}

// Returns a pointer into the caller's string, not a copy: "wedge:swap" yields "swap". Null means
// the prefix is missing; a bare "wedge:" yields an empty name, not null.
const char *
getwedgename(const char *name, int namelen)
{
	static const char wpfx[] = "wedge:";
	const int wpfxlen = (int)sizeof(wpfx) - 1;
	if (namelen < wpfxlen || strncmp(name, wpfx, (size_t)wpfxlen) != 0)
		return nullptr;
	return name + wpfxlen;
}

device_t
finddevice(const char *name)
{
	const char *wname = getwedgename(name, (int)strlen(name));
	if (wname != nullptr)
		return dkwedge_find_by_wname(wname);
	return device_find_by_xname(name);
}

// Turns a typed name into a device and its number. The string must be writable and len at least 1,
// since the last character is read and may be blanked for a moment; getdisk checks the length
// first.
static device_t
parsedisk(char *str, int len, int defpart, dev_t *devp)
{
	device_t dv;
	int part = defpart;
	const char *wname = getwedgename(str, len);
	if (wname != nullptr) {
		dv = dkwedge_find_by_wname(wname);
		if (dv == nullptr)
			return nullptr;
	} else {
		char *cp = str + len - 1;
		char c = *cp;
		// A trailing letter in the partition range selects the partition: "sd0b" gives part 1 and
		// a lookup of "sd0". Without such a letter defpart stands.
		if (c >= 'a' && c <= 'a' + MAXPARTITIONS - 1) {
			part = c - 'a';
			*cp = '\0';
		} else
			cp = nullptr;
		dv = device_find_by_xname(str);
		// Put the letter back whether or not the lookup worked, because ask_root may pass the same
		// buffer again.
		if (cp != nullptr)
			*cp = c;
	}
	if (dv == nullptr)
		return nullptr;
	// Disks get a block device number and network interfaces get NODEV. For other classes *devp is
	// left as it was; setroot checks the class of a root device afterwards.
	if (device_class(dv) == DV_DISK) {
		int majdev = devsw_name2blk(device_xname(dv), nullptr, 0);
		if (majdev < 0)
			panic("parsedisk");
		*devp = is_wedge(dv) ? makedev((uint32_t)majdev, (uint32_t)device_unit(dv)) :
		    diskdev(majdev, device_unit(dv), part);
	} else if (device_class(dv) == DV_IFNET)
		*devp = NODEV;
	return dv;
}

static bool
debugger_allowed(void)
{
	// cpu_Debugger is a weak symbol, so its address is null when the kernel has no debugger, and
	// it must be tested before any call.
	return db_fromconsole && cpu_Debugger != nullptr;
}

// Handles the command words first, then looks the name up. A null return means the list of choices
// has been printed and the caller should prompt again; an empty answer goes straight to the list.
device_t
getdisk(char *str, int len, int defpart, dev_t *devp, int isdump)
{
	device_t dv = nullptr;
	if (len > 0) {
		if (strcmp(str, "halt") == 0)
			cpu_reboot(RB_HALT, nullptr);
		if (strcmp(str, "reboot") == 0)
			cpu_reboot(0, nullptr);
		if (strcmp(str, "ddb") == 0 && debugger_allowed())
			cpu_Debugger();
		dv = parsedisk(str, len, defpart, devp);
	}
	if (dv != nullptr)
		return dv;

	printf("use one of:");
	deviter_t di;
	for (device_t d = deviter_first(&di, DEVITER_F_ROOT_FIRST); d != nullptr;
	     d = deviter_next(&di)) {
		if (is_partitioned(d))
			printf(" %s[a-%c]", device_xname(d), 'a' + MAXPARTITIONS - 1);
		else if (is_wedge(d))
			printf(" %s", device_xname(d));
		else if (device_class(d) == DV_IFNET && !isdump)
			printf(" %s", device_xname(d));
	}
	// The iterator must be released after the walk, also when it has run to the end.
	deviter_release(&di);
	dkwedge_print_wnames();
	if (isdump)
		printf(" none");
	printf(" ddb");
	printf(" halt reboot\n");
	return nullptr;
}

static bool
is_rootfs(const char *name)
{
	const char *names[32];
	int n = rootfs_names(names, 32);
	// rootfs_names returns how many names there are, which may exceed the 32 it was allowed to
	// fill, so the loop needs both bounds.
	for (int i = 0; i < n && i < 32; i++)
		if (strcmp(names[i], name) == 0)
			return true;
	return false;
}

// The operator's answers: root device, dump device, file system.
static void
ask_root(device_t bootdv, int bootpartition, device_t *rootdvp, device_t *dumpdvp)
{
	char buf[128];
	device_t rootdv = nullptr, dumpdv = nullptr;
	dev_t nrootdev = NODEV, ndumpdev = NODEV;
	for (;;) {
		printf("root device");
		if (bootdv != nullptr) {
			printf(" (default %s", device_xname(bootdv));
			if (is_partitioned(bootdv))
				printf("%c", 'a' + bootpartition);
			printf(")");
		}
		printf(": ");
		int len = cngetsn(buf, sizeof(buf));
		// The default is copied without a partition letter, so the getdisk call below fills in
		// bootpartition. With no boot device an empty answer only prints the choices.
		if (len == 0 && bootdv != nullptr) {
			strlcpy(buf, device_xname(bootdv), sizeof(buf));
			len = (int)strlen(buf);
		}
		// A trailing '*' is removed and makes partition 1 the default: "sd0*" selects sd0b. If
		// that lookup fails, the shortened name is tried once more below with bootpartition.
		if (len > 0 && buf[len - 1] == '*') {
			buf[--len] = '\0';
			rootdv = getdisk(buf, len, 1, &nrootdev, 0);
			if (rootdv != nullptr)
				break;
		}
		rootdv = getdisk(buf, len, bootpartition, &nrootdev, 0);
		if (rootdv != nullptr)
			break;
	}

	device_t defdumpdv = is_partitioned(rootdv) ? rootdv : nullptr;
	for (;;) {
		printf("dump device");
		if (defdumpdv != nullptr)
			printf(" (default %sb)", device_xname(defdumpdv));
		printf(": ");
		int len = cngetsn(buf, sizeof(buf));
		if (len == 0) {
			if (defdumpdv != nullptr) {
				// Keeps the root disk's major and unit and replaces the partition with 1, the "b"
				// shown in the prompt.
				ndumpdev = diskdev((int)major(nrootdev), (int)(minor(nrootdev) / MAXPARTITIONS), 1);
				dumpdv = defdumpdv;
			}
			// Leaving without a default keeps dumpdv null, which means no dump device, the same as
			// answering "none".
			break;
		}
		if (strcmp(buf, "none") == 0)
			break;
		dumpdv = getdisk(buf, len, 1, &ndumpdev, 1);
		if (dumpdv != nullptr)
			break;
	}
	// The globals are written only after both answers are settled, so a rejected name never
	// reaches them.
	rootdev = nrootdev;
	dumpdev = dumpdv != nullptr ? ndumpdev : NODEV;

	// A configured type is offered only if rootfs_names lists it; "?" and unknown types fall back
	// to "generic".
	const char *deffsname = rootfstype != nullptr && is_rootfs(rootfstype) ? rootfstype :
	    "generic";
	for (;;) {
		printf("file system (default %s): ", deffsname);
		int len = cngetsn(buf, sizeof(buf));
		if (len == 0) {
			// An empty answer accepts the default. Only "generic" has to be translated to "?";
			// otherwise rootfstype already holds the name offered.
			if (strcmp(deffsname, "generic") == 0)
				rootfstype = "?";
			break;
		}
		if (strcmp(buf, "halt") == 0)
			cpu_reboot(RB_HALT, nullptr);
		if (strcmp(buf, "reboot") == 0)
			cpu_reboot(0, nullptr);
		if (strcmp(buf, "ddb") == 0 && debugger_allowed())
			cpu_Debugger();
		if (strcmp(buf, "generic") == 0) {
			rootfstype = "?";
			break;
		}
		const char *names[32];
		int n = rootfs_names(names, 32);
		int i;
		for (i = 0; i < n && i < 32; i++)
			if (strcmp(names[i], buf) == 0)
				break;
		if (i < n && i < 32) {
			// Store the pointer from the table, not buf, which is on this function's stack and
			// gone after the return.
			rootfstype = names[i];
			break;
		}
		printf("use one of: generic");
		for (i = 0; i < n && i < 32; i++)
			printf(" %s", names[i]);
		printf(" ddb");
		printf(" halt reboot\n");
	}
	*rootdvp = rootdv;
	*dumpdvp = dumpdv;
}

// The device a configured number names: its block driver's name and the
// unit the number holds.
static device_t
device_of(dev_t dev, bool *known)
{
	const char *name = dev == NODEV ? nullptr : devsw_blk2name((int)major(dev));
	*known = name != nullptr;
	if (name == nullptr)
		return nullptr;
	char buf[32];
	// For a wedge the whole minor is the unit; for other drivers the partition is divided out, so
	// minor 2 * MAXPARTITIONS + 1 of "sd" becomes "sd2".
	unsigned long long unit = strcmp(name, "dk") == 0 ? minor(dev) : minor(dev) / MAXPARTITIONS;
	snprintf(buf, sizeof(buf), "%s%llu", name, unit);
	device_t dv = device_find_by_xname(buf);
	if (dv == nullptr)
		printf("device %s (0x%llx) not configured\n", buf, (unsigned long long)dev);
	return dv;
}

// Without a configured dump device and without a partitioned root: the
// first wedge that says it is swap.
static device_t
find_swap_wedge(void)
{
	device_t found = nullptr;
	deviter_t di;
	for (device_t dv = deviter_first(&di, DEVITER_F_ROOT_FIRST); dv != nullptr && found == nullptr;
	     dv = deviter_next(&di)) {
		if (!is_wedge(dv))
			continue;
		int majdev = devsw_name2blk(device_xname(dv), nullptr, 0);
		if (majdev < 0)
			continue;
		dev_t dev = makedev((uint32_t)majdev, (uint32_t)device_unit(dv));
		// The wedge has to be open for the ioctl that reports its partition type. One that cannot
		// be opened is passed over, and each one opened is closed again before the next.
		if (bdev_open(dev, FREAD, S_IFBLK, curlwp) != 0)
			continue;
		struct dkwedge_desc dkw;
		if (bdev_ioctl(dev, DIOCGWEDGEINFO, &dkw, FREAD, curlwp) == 0 &&
		    strcmp(dkw.dkw_ptype, DKW_PTYPE_SWAP) == 0) {
			found = dv;
			// dumpdev is set here as a side effect, since the caller receives only the device.
			// When no wedge matches, it is left unchanged.
			dumpdev = dev;
		}
		(void)bdev_close(dev, FREAD, S_IFBLK, curlwp);
	}
	deviter_release(&di);
	return found;
}

// Settles rootdev, root_device, dumpdev and dumpcdev. Each failure to find a root sets RB_ASKNAME
// and restarts the loop, so from then on the operator is asked until an answer is usable.
void
setroot(device_t bootdv, int bootpartition)
{
	if (md_is_root) {
		int majdev = devsw_name2blk("md", nullptr, 0);
		if (majdev < 0 || bdev_open(diskdev(majdev, 0, RAW_PART), FREAD, S_IFBLK, curlwp) != 0 ||
		    (bootdv = device_find_by_xname("md0")) == nullptr)
			panic("Cannot open \"md0\" (root)");
		// The partition the loader named is the other disk's.
		bootpartition = 0;
	}
	// This also guards the branch below that uses bootdv without a null test: it is reached only
	// when rootspec is null and no question is asked, so bootdv is set.
	if (bootdv == nullptr && rootspec == nullptr)
		boothowto |= RB_ASKNAME;

	device_t rootdv, dumpdv = nullptr;
	for (;;) {
		bool asked = (boothowto & RB_ASKNAME) != 0;
		rootdv = nullptr;
		if (asked)
			ask_root(bootdv, bootpartition, &rootdv, &dumpdv);
		else if (rootspec == nullptr) {
			rootdv = bootdv;
			int majdev = devsw_name2blk(device_xname(bootdv), nullptr, 0);
			if (majdev >= 0)
				rootdev = is_partitioned(bootdv) ?
				    diskdev(majdev, device_unit(bootdv), bootpartition) :
				    makedev((uint32_t)majdev, (uint32_t)device_unit(bootdv));
		} else {
			rootdv = finddevice(rootspec);
			// A network interface is used as found. For anything else the number in rootdev
			// decides, and the device is looked up again from it.
			if (rootdv == nullptr || device_class(rootdv) != DV_IFNET) {
				// A wedge named in rootspec may come without a configured number, so one is built
				// from its major and unit before device_of needs it.
				if (rootdev == NODEV && rootdv != nullptr && is_wedge(rootdv)) {
					int majdev = devsw_name2blk(device_xname(rootdv), nullptr, 0);
					if (majdev >= 0)
						rootdev = makedev((uint32_t)majdev,
						    (uint32_t)device_unit(rootdv));
				}
				bool known;
				rootdv = device_of(rootdev, &known);
				if (!known)
					printf("unknown device major 0x%llx\n", (unsigned long long)rootdev);
				if (rootdv == nullptr) {
					boothowto |= RB_ASKNAME;
					continue;
				}
			}
		}

		root_device = rootdv;
		if (rootdv == nullptr ||
		    (device_class(rootdv) != DV_DISK && device_class(rootdv) != DV_IFNET)) {
			printf("can't determine root device\n");
			boothowto |= RB_ASKNAME;
			continue;
		}
		aprint_normal("root on %s", device_xname(rootdv));
		if (is_partitioned(rootdv))
			aprint_normal("%c", (int)('a' + (minor(rootdev) & 7)));

		if (!asked) {
			// Without the dialogue the order is: the configured dump device, then partition b of a
			// partitioned root, then the first swap wedge. A dumpspec of "none" stops the search
			// with no dump device.
			dumpdv = nullptr;
			if (dumpspec != nullptr) {
				if (strcmp(dumpspec, "none") != 0 && dumpdev != NODEV) {
					bool known;
					dumpdv = device_of(dumpdev, &known);
				}
			} else if (is_partitioned(rootdv)) {
				dumpdv = rootdv;
				dumpdev = diskdev((int)major(rootdev), (int)(minor(rootdev) / MAXPARTITIONS), 1);
			} else
				dumpdv = find_swap_wedge();
		}
		break;
	}

	// Clearing both numbers in the other case matters because dumpdev may still hold a configured
	// value after "none" or a failed lookup.
	if (dumpdv != nullptr) {
		dumpcdev = devsw_blk2chr(dumpdev);
		aprint_normal(" dumps on %s", device_xname(dumpdv));
		if (is_partitioned(dumpdv))
			aprint_normal("%c", (int)('a' + (minor(dumpdev) & 7)));
	} else
		dumpdev = dumpcdev = NODEV;
	aprint_normal("\n");
}

// Searches space-separated key=value words and copies the first match. With "a=1 bc=2" and key
// "bc" it stores "2". A value too long for buf is cut and still returns true; with bufsize 0
// nothing is written.
bool
optstr_get(const char *optstr, const char *key, char *buf, size_t bufsize)
{
	const char *cp = optstr;
	while (*cp == ' ')
		cp++;
	while (*cp != '\0') {
		const char *k = key;
		while (*cp != '\0' && *k != '\0' && *cp == *k) {
			cp++;
			k++;
		}
		// The key must be used up exactly where '=' stands, so key "ab" does not match "abc=1". On
		// a mismatch the rest of the word is skipped.
		if (*k == '\0' && *cp == '=') {
			cp++;
			size_t n = 0;
			while (*cp != '\0' && *cp != ' ' && n + 1 < bufsize)
				buf[n++] = *cp++;
			if (bufsize > 0)
				buf[n] = '\0';
			return true;
		}
		while (*cp != '\0' && *cp != ' ')
			cp++;
		while (*cp == ' ')
			cp++;
	}
	return false;
}

// The tracer's stop, when the process-tracing code is in the kernel (an
// option).
#pragma weak process_stoptrace

// The trace points, where the image has the kernel-tracing code.
#pragma weak ktrace_on
#pragma weak ktr_syscall
#pragma weak ktr_sysret

bool
trace_is_enabled(struct proc *p)
{
	return p->p_trace_enabled || (p->p_slflag & PSL_SYSCALL) != 0;
}

int
trace_enter(register_t code, const register_t *args, int narg)
{
	struct proc *p = curlwp->l_proc;
	// ktrace_on is weak: its address is tested before its value is read, since without the tracing
	// code there is nothing at that address.
	if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_syscall != nullptr)
		ktr_syscall(code, args, narg);
	// Both flags are required: the process has a tracer, and that tracer asked for system-call
	// stops.
	if ((p->p_slflag & (PSL_TRACED | PSL_SYSCALL)) == (PSL_TRACED | PSL_SYSCALL)) {
		if (process_stoptrace != nullptr)
			process_stoptrace();
		// Read after the stop, so a flag set while the process was stopped counts for this call.
		// The -2 sets this case apart from the normal 0.
		if (p->p_slflag & PSL_SYSCALLEMU)
			return -2;
	}
	return 0;
}

void
trace_exit(register_t code, register_t rval[], int error)
{
	struct proc *p = curlwp->l_proc;
	if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_sysret != nullptr)
		ktr_sysret(code, error, rval);
	// PSL_SYSCALLEMU is in the mask but not in the expected value, so an emulated call makes no
	// exit stop.
	if ((p->p_slflag & (PSL_TRACED | PSL_SYSCALL | PSL_SYSCALLEMU)) ==
	    (PSL_TRACED | PSL_SYSCALL) && process_stoptrace != nullptr)
		process_stoptrace();
	// Cleared on each exit, traced or not, so emulation covers one call and must be requested
	// again for the next.
	p->p_slflag &= ~PSL_SYSCALLEMU;
}

int enodev(void) { return ENODEV; }
int enxio(void) { return ENXIO; }
int enoioctl(void) { return ENOTTY; }
int enosys(void) { return ENOSYS; }
int eopnotsupp(void) { return EOPNOTSUPP; }
int nullop(void *) { return 0; }
void voidop(void) {}
// The weak default refuses kernel preemption, and the matching exit does nothing; a port that
// supports it supplies strong definitions of both.
__attribute__((weak)) bool cpu_kpreempt_enter(uintptr_t, int) { return false; }
__attribute__((weak)) void cpu_kpreempt_exit(uintptr_t) {}
