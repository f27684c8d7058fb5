#ifndef _SYS_SYSCTL_H_
#define _SYS_SYSCTL_H_

// The sysctl tree: nodes named by paths of small numbers, holding values or
// served by handlers. The node record crosses the user boundary as is.

#include "sys/types.h"
#include "sys/link_set.h"

struct lwp;
struct sysctlnode;

#define CTL_MAXNAME 12
#define SYSCTL_NAMELEN 32
#define SYSCTL_VERSION 0x01000000
#define SYSCTL_VERS_MASK 0xff000000
#define SYSCTL_TYPEMASK 0x0000000f
#define SYSCTL_FLAGMASK 0x00fffff0

enum : int {
	CTLTYPE_NODE = 1,
	CTLTYPE_INT = 2,
	CTLTYPE_STRING = 3,
	CTLTYPE_QUAD = 4,
	CTLTYPE_STRUCT = 5,
	CTLTYPE_BOOL = 6,
};

enum : int {
	CTLFLAG_READONLY = 0x00000000,
	CTLFLAG_READWRITE = 0x00000070,
	CTLFLAG_ANYWRITE = 0x00000080,
	CTLFLAG_PRIVATE = 0x00000100,
	CTLFLAG_PERMANENT = 0x00000200,
	CTLFLAG_OWNDATA = 0x00000400,
	CTLFLAG_IMMEDIATE = 0x00000800,
	CTLFLAG_HEX = 0x00001000,
	CTLFLAG_ROOT = 0x00002000,
	CTLFLAG_ANYNUMBER = 0x00004000,
	CTLFLAG_HIDDEN = 0x00008000,
	CTLFLAG_ALIAS = 0x00010000,
	CTLFLAG_MMAP = 0x00020000,
	CTLFLAG_OWNDESC = 0x00040000,
	// What a program may set on a node it creates.
	SYSCTL_USERFLAGS = CTLFLAG_READWRITE | CTLFLAG_ANYWRITE | CTLFLAG_PRIVATE | CTLFLAG_OWNDATA |
	                   CTLFLAG_IMMEDIATE | CTLFLAG_HEX | CTLFLAG_HIDDEN,
};
static_assert(SYSCTL_USERFLAGS == 0x9df0);

// Meta-operations, as the last component of a path.
enum : int {
	CTL_EOL = -1,
	CTL_QUERY = -2,
	CTL_CREATE = -3,
	CTL_CREATESYM = -4,
	CTL_DESTROY = -5,
	CTL_MMAP = -6,
	CTL_DESCRIBE = -7,
};

// Top-level nodes.
enum : int {
	CTL_KERN = 1,
	CTL_VM = 2,
	CTL_VFS = 3,
	CTL_NET = 4,
	CTL_DEBUG = 5,
	CTL_HW = 6,
	CTL_MACHDEP = 7,
	CTL_USER = 8,
	CTL_DDB = 9,
	CTL_PROC = 10,
	CTL_VENDOR = 11,
	CTL_EMUL = 12,
	CTL_SECURITY = 13,
};

// Nodes under kern.
enum : int {
	KERN_OSTYPE = 1,
	KERN_OSRELEASE = 2,
	KERN_OSREV = 3,
	KERN_VERSION = 4,
	KERN_MAXVNODES = 5,
	KERN_MAXPROC = 6,
	KERN_MAXFILES = 7,
	KERN_ARGMAX = 8,
	KERN_SECURELVL = 9,
	KERN_HOSTNAME = 10,
	KERN_HOSTID = 11,
	KERN_CLOCKRATE = 12,
	KERN_VNODE = 13,
	KERN_PROF = 16,
	KERN_POSIX1 = 17,
	KERN_NGROUPS = 18,
	KERN_JOB_CONTROL = 19,
	KERN_SAVED_IDS = 20,
	KERN_DOMAINNAME = 22,
	KERN_MAXPARTITIONS = 23,
	KERN_RAWPARTITION = 24,
	KERN_TIMEX = 26,
	KERN_RTC_OFFSET = 29,
	KERN_ROOT_DEVICE = 30,
	KERN_MSGBUFSIZE = 31,
	KERN_FSYNC = 32,
	KERN_SYNCHRONIZED_IO = 37,
	KERN_IOV_MAX = 38,
	KERN_MAPPED_FILES = 40,
	KERN_MEMLOCK = 41,
	KERN_MEMLOCK_RANGE = 42,
	KERN_MEMORY_PROTECTION = 43,
	KERN_LOGIN_NAME_MAX = 44,
	KERN_DEFCORENAME = 45,
	KERN_LOGSIGEXIT = 46,
	KERN_FSCALE = 49,
	KERN_CCPU = 50,
	KERN_CP_TIME = 51,
	KERN_MSGBUF = 53,
	KERN_CONSDEV = 54,
	KERN_MAXPTYS = 55,
	KERN_MAXPHYS = 57,
	KERN_SBMAX = 58,
	KERN_MONOTONIC_CLOCK = 60,
	KERN_URND = 61,
	KERN_LABELSECTOR = 62,
	KERN_LABELOFFSET = 63,
	KERN_LWP = 64,
	KERN_FORKFSLEEP = 65,
	KERN_POSIX_THREADS = 66,
	KERN_POSIX_SEMAPHORES = 67,
	KERN_POSIX_BARRIERS = 68,
	KERN_POSIX_TIMERS = 69,
	KERN_POSIX_SPIN_LOCKS = 70,
	KERN_POSIX_READER_WRITER_LOCKS = 71,
	KERN_DUMP_ON_PANIC = 72,
	KERN_ROOT_PARTITION = 74,
	KERN_DRIVERS = 75,
	KERN_CP_ID = 79,
	KERN_HARDCLOCK_TICKS = 80,
	KERN_ARND = 81,
	KERN_SYSVIPC = 82,
	KERN_BOOTTIME = 83,
};

// Nodes under hw.
enum : int {
	HW_MACHINE = 1,
	HW_MODEL = 2,
	HW_NCPU = 3,
	HW_BYTEORDER = 4,
	HW_PHYSMEM = 5,
	HW_USERMEM = 6,
	HW_PAGESIZE = 7,
	HW_MACHINE_ARCH = 10,
	HW_ALIGNBYTES = 11,
	HW_CNMAGIC = 12,
	HW_PHYSMEM64 = 13,
	HW_USERMEM64 = 14,
	HW_NCPUONLINE = 16,
};

// Records of the kern and hw nodes as programs see them.
struct clockinfo32 {
	int32_t hz;
	int32_t tick;
	int32_t tickadj;
	int32_t stathz;
	int32_t profhz;
};
static_assert(sizeof(struct clockinfo32) == 20);

struct __attribute__((packed)) boottime32 {
	int64_t tv_sec;
	int32_t tv_nsec;
};
static_assert(sizeof(struct boottime32) == 12);

struct kinfo_drivers {
	int32_t d_cmajor;
	int32_t d_bmajor;
	char d_name[24];
};
static_assert(sizeof(struct kinfo_drivers) == 32);
static_assert(offsetof(struct kinfo_drivers, d_name) == 8);

// kinfo_lwp.l_flag
enum : int {
	L_INMEM = 0x4,
	L_SINTR = 0x80,
	L_SYSTEM = 0x200,
	L_SA = 0x400,
	L_DETACHED = 0x800000,
};

struct kinfo_lwp {
	uint64_t l_forw;
	uint64_t l_back;
	uint64_t l_laddr;	// the LWP record
	uint64_t l_addr;	// its user area
	int32_t l_lid;
	int32_t l_flag;
	uint32_t l_swtime;
	uint32_t l_slptime;
	int32_t l_schedflags;
	int32_t l_holdcnt;
	uint8_t l_priority;
	uint8_t l_usrpri;
	int8_t l_stat;
	int8_t l_pad1;
	int32_t l_pad2;
	char l_wmesg[8];
	uint64_t l_wchan;
	uint64_t l_cpuid;
	uint32_t l_rtime_sec;
	uint32_t l_rtime_usec;
	uint32_t l_cpticks;
	uint32_t l_pctcpu;
	uint32_t l_pid;
	char l_name[20];
};
static_assert(sizeof(struct kinfo_lwp) == 128);
static_assert(offsetof(struct kinfo_lwp, l_laddr) == 16);
static_assert(offsetof(struct kinfo_lwp, l_lid) == 32);
static_assert(offsetof(struct kinfo_lwp, l_schedflags) == 48);
static_assert(offsetof(struct kinfo_lwp, l_priority) == 56);
static_assert(offsetof(struct kinfo_lwp, l_wmesg) == 64);
static_assert(offsetof(struct kinfo_lwp, l_wchan) == 72);
static_assert(offsetof(struct kinfo_lwp, l_cpuid) == 80);
static_assert(offsetof(struct kinfo_lwp, l_rtime_sec) == 88);
static_assert(offsetof(struct kinfo_lwp, l_pid) == 104);
static_assert(offsetof(struct kinfo_lwp, l_name) == 108);

#define SYSCTLFN_PROTO                                                                         \
	const int *name, u_int namelen, void *oldp, size_t *oldlenp, const void *newp,             \
	    size_t newlen, const int *oname, struct lwp *l, const struct sysctlnode *rnode
#define SYSCTLFN_ARGS SYSCTLFN_PROTO
#define SYSCTLFN_CALL(node) name, namelen, oldp, oldlenp, newp, newlen, oname, l, node

typedef int (*sysctlfn)(SYSCTLFN_PROTO);

// One node: 96 bytes on the wire. Pointer fields are 8 bytes, a 32-bit
// address and a zero word: the host's own pointers to kernel addresses
// have that form, so the record needs no conversion.
struct sysctlnode {
	uint32_t sysctl_flags;
	int32_t sysctl_num;
	char sysctl_name[SYSCTL_NAMELEN];
	uint32_t sysctl_ver;
	uint32_t __rsvd;
	union {
		struct {
			uint32_t suc_csize;
			uint32_t suc_clen;
			struct sysctlnode *suc_child;
		} scu_child;
		struct {
			void *sud_data;
			uint64_t sud_offset;
		} scu_data;
		int32_t scu_alias;
		int32_t scu_idata;
		uint64_t scu_qdata;
		bool scu_bdata;
	} sysctl_un;
	uint64_t _sysctl_size;
	sysctlfn _sysctl_func;
	struct sysctlnode *_sysctl_parent;
	const char *_sysctl_desc;
};
static_assert(sizeof(struct sysctlnode) == 96);
static_assert(offsetof(struct sysctlnode, sysctl_num) == 4);
static_assert(offsetof(struct sysctlnode, sysctl_name) == 8);
static_assert(offsetof(struct sysctlnode, sysctl_ver) == 40);
static_assert(offsetof(struct sysctlnode, sysctl_un) == 48);
static_assert(offsetof(struct sysctlnode, _sysctl_size) == 64);
static_assert(offsetof(struct sysctlnode, _sysctl_func) == 72);
static_assert(offsetof(struct sysctlnode, _sysctl_parent) == 80);
static_assert(offsetof(struct sysctlnode, _sysctl_desc) == 88);
static_assert(sizeof(void *) == 8 && sizeof(sysctlfn) == 8);

#define sysctl_csize sysctl_un.scu_child.suc_csize
#define sysctl_clen sysctl_un.scu_child.suc_clen
#define sysctl_child sysctl_un.scu_child.suc_child
#define sysctl_data sysctl_un.scu_data.sud_data
#define sysctl_alias sysctl_un.scu_alias
#define sysctl_idata sysctl_un.scu_idata
#define sysctl_qdata sysctl_un.scu_qdata
#define sysctl_bdata sysctl_un.scu_bdata
#define sysctl_size _sysctl_size
#define sysctl_func _sysctl_func
#define sysctl_parent _sysctl_parent
#define sysctl_desc _sysctl_desc

inline int SYSCTL_TYPE(uint32_t f) { return (int)(f & SYSCTL_TYPEMASK); }
inline uint32_t SYSCTL_FLAGS(uint32_t f) { return f & SYSCTL_FLAGMASK; }
inline uint32_t SYSCTL_VERS(uint32_t f) { return f & SYSCTL_VERS_MASK; }

// A node's description, one after another in a describe reply.
struct sysctldesc {
	int32_t descr_num;
	uint32_t descr_ver;
	uint32_t descr_len;
	char descr_str[1];
};
static_assert(offsetof(struct sysctldesc, descr_str) == 12);

inline size_t
sysctldesc_size(size_t len)
{
	return 12 + ((len + 3) & ~(size_t)3);
}

// What a module created, to be torn down again.
struct sysctllog {
	const struct sysctlnode *log_root;
	int *log_num;
	int log_size;
	int log_left;
};

extern struct sysctlnode sysctl_root;

// Setup routines of the subsystems, run by sysctl_init.
typedef void (*sysctl_setup_func)(struct sysctllog **);
#define SYSCTL_SETUP(name, desc)                                                               \
	static void name(struct sysctllog **);                                                     \
	__link_set_add_text(sysctl_funcs, name);                                                   \
	static void name(struct sysctllog **clog)

void sysctl_init(void);
void sysctl_finalize(void);
void sysctl_lock(bool);
void sysctl_unlock(void);
void sysctl_relock(void);

int sys___sysctl_entry(struct lwp *, const int *, u_int, void *, size_t *, const void *, size_t);
int old_sysctl(int *, u_int, void *, size_t *, void *, size_t, struct lwp *);
int sysctl_dispatch(SYSCTLFN_PROTO);
int sysctl_locate(struct lwp *, const int *, u_int, const struct sysctlnode **, int *);
int sysctl_lookup(SYSCTLFN_PROTO);
int sysctl_query(SYSCTLFN_PROTO);
int sysctl_create(SYSCTLFN_PROTO);
int sysctl_destroy(SYSCTLFN_PROTO);
int sysctl_describe(SYSCTLFN_PROTO);
int sysctl_mmap(SYSCTLFN_PROTO);
int sysctl_notavail(SYSCTLFN_PROTO);
int sysctl_null(SYSCTLFN_PROTO);
int sysctl_needfunc(SYSCTLFN_PROTO);
const struct sysctlnode *sysctl_rootof(const struct sysctlnode *);

int sysctl_createv(struct sysctllog **, int, const struct sysctlnode **,
                   const struct sysctlnode **, int, int, const char *, const char *, sysctlfn,
                   uint64_t, void *, size_t, ...);
int sysctl_destroyv(struct sysctlnode *, ...);
void sysctl_teardown(struct sysctllog **);
void sysctl_free(struct sysctlnode *);
void sysctl_log_print(const struct sysctllog *);

int sysctl_copyin(struct lwp *, const void *, void *, size_t);
int sysctl_copyout(struct lwp *, const void *, void *, size_t);
int sysctl_copyinstr(struct lwp *, const void *, void *, size_t, size_t *);

struct sysctl_flagmap {
	int sf_flag;
	int sf_kflag;
};
int sysctl_map_flags(const struct sysctl_flagmap *, int);

#define __UNCONST(p) ((void *)(uintptr_t)(const void *)(p))

#endif
