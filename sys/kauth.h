/*
 * Connects code that asks whether an action is permitted with the listeners that decide it. A
 * caller hands a credential and an action code to the kauth_authorize call of its scope, which has
 * four pointer-sized arguments for the details; a listener's callback receives these and answers
 * allow, deny or defer. Credentials are reference-counted records that processes can share, so
 * holding, freeing and changing them go through the calls declared here. The same identity also
 * has fixed-layout forms for file-system exports and process listings.
 */
#ifndef _SYS_KAUTH_H_
#define _SYS_KAUTH_H_

// The authorisation framework: credentials, scopes and their listeners,
// and one entry point per built-in scope. Every privilege question goes
// through here; the security models answer it.

#include "sys/types.h"
#include "sys/uio.h"
#include "sys/param.h"
#include "sys/specificdata.h"

struct lwp;
struct proc;
struct tty;
struct vnode;

typedef struct kauth_cred *kauth_cred_t;
typedef struct kauth_scope *kauth_scope_t;
typedef struct kauth_listener *kauth_listener_t;
typedef struct kauth_key *kauth_key_t;
// After the credential and the action come five pointers: first the cookie given at registration,
// then the four arguments of kauth_authorize_action.
typedef int (*kauth_scope_callback_t)(kauth_cred_t, int, void *, void *, void *, void *, void *);


// Reserved credential handles: never records, always allowed.
#define NOCRED ((kauth_cred_t)-1)
// Neither handle is null, so a null test does not catch them. Compare with both before reading a
// field through a kauth_cred_t; with 32-bit pointers they are 0xffffffff and 0xfffffffe.
#define FSCRED ((kauth_cred_t)-2)

struct kauth_cred {
	// The count has a coherency unit to itself: holds and frees on one CPU then do not take away
	// the cache line from which other CPUs read the IDs.
	alignas(COHERENCY_UNIT) volatile u_int cr_refcnt;
	alignas(COHERENCY_UNIT) uid_t cr_uid;
	uid_t cr_euid;
	uid_t cr_svuid;
	gid_t cr_gid;
	gid_t cr_egid;
	gid_t cr_svgid;
	// Number of entries in use in cr_groups; it must not exceed NGROUPS, and entries past it carry
	// no meaning.
	u_int cr_ngroups;
	gid_t cr_groups[NGROUPS];
	// Per-credential data of other subsystems, reached by key through kauth_cred_getdata and
	// kauth_cred_setdata.
	specificdata_reference cr_sd;
};

// Listener answers.
enum : int {
	// Allow is zero, so testing an answer as a boolean reads backwards. Defer lets a listener give
	// no opinion, which differs from a denial.
	KAUTH_RESULT_ALLOW = 0,
	KAUTH_RESULT_DENY = 1,
	KAUTH_RESULT_DEFER = 2,
};

// kauth_listen_scope finds a scope by its string, so a listener needs no scope handle; the
// authorize path uses the handle instead.
#define KAUTH_SCOPE_CRED "org.zorvex.kauth.cred"
#define KAUTH_SCOPE_GENERIC "org.zorvex.kauth.generic"
#define KAUTH_SCOPE_SYSTEM "org.zorvex.kauth.system"
#define KAUTH_SCOPE_PROCESS "org.zorvex.kauth.process"
#define KAUTH_SCOPE_NETWORK "org.zorvex.kauth.network"
#define KAUTH_SCOPE_MACHDEP "org.zorvex.kauth.machdep"
#define KAUTH_SCOPE_DEVICE "org.zorvex.kauth.device"
#define KAUTH_SCOPE_VNODE "org.zorvex.kauth.vnode"

// Credential-scope notifications.
enum : int {
	KAUTH_CRED_INIT = 1,
	KAUTH_CRED_FORK = 2,
	KAUTH_CRED_COPY = 3,
	KAUTH_CRED_FREE = 4,
};

enum : int { KAUTH_GENERIC_ISSUSER = 2 };

// System scope actions and requests.
enum : int {
	KAUTH_SYSTEM_ACCOUNTING = 1,
	KAUTH_SYSTEM_CHROOT = 2,
	KAUTH_SYSTEM_CHSYSFLAGS = 3,
	KAUTH_SYSTEM_CPU = 4,
	KAUTH_SYSTEM_DEBUG = 5,
	KAUTH_SYSTEM_FILEHANDLE = 6,
	KAUTH_SYSTEM_MKNOD = 7,
	KAUTH_SYSTEM_MOUNT = 8,
	KAUTH_SYSTEM_PSET = 9,
	KAUTH_SYSTEM_REBOOT = 10,
	KAUTH_SYSTEM_SETIDCORE = 11,
	KAUTH_SYSTEM_SWAPCTL = 12,
	KAUTH_SYSTEM_SYSCTL = 13,
	KAUTH_SYSTEM_TIME = 14,
	KAUTH_SYSTEM_MODULE = 15,
	KAUTH_SYSTEM_FS_RESERVEDSPACE = 16,
	KAUTH_SYSTEM_FS_QUOTA = 17,
};

enum : int {
	// Requests are numbered in one run across all system actions, not from 1 for each: the mount
	// requests are 5 to 8 and the processor-set ones go on at 9.
	KAUTH_REQ_SYSTEM_CHROOT_CHROOT = 1,
	KAUTH_REQ_SYSTEM_CHROOT_FCHROOT = 2,
	KAUTH_REQ_SYSTEM_CPU_SETSTATE = 3,
	KAUTH_REQ_SYSTEM_DEBUG_I386_IOPL = 4,
	KAUTH_REQ_SYSTEM_MOUNT_GET = 5,
	KAUTH_REQ_SYSTEM_MOUNT_NEW = 6,
	KAUTH_REQ_SYSTEM_MOUNT_UNMOUNT = 7,
	KAUTH_REQ_SYSTEM_MOUNT_UPDATE = 8,
	KAUTH_REQ_SYSTEM_PSET_ASSIGN = 9,
	KAUTH_REQ_SYSTEM_PSET_BIND = 10,
	KAUTH_REQ_SYSTEM_PSET_CREATE = 11,
	KAUTH_REQ_SYSTEM_PSET_DESTROY = 12,
	KAUTH_REQ_SYSTEM_SYSCTL_ADD = 13,
	KAUTH_REQ_SYSTEM_SYSCTL_DELETE = 14,
	KAUTH_REQ_SYSTEM_SYSCTL_DESC = 15,
	KAUTH_REQ_SYSTEM_SYSCTL_MODIFY = 16,
	KAUTH_REQ_SYSTEM_SYSCTL_PRVT = 17,
	KAUTH_REQ_SYSTEM_TIME_ADJTIME = 18,
	KAUTH_REQ_SYSTEM_TIME_NTPADJTIME = 19,
	KAUTH_REQ_SYSTEM_TIME_RTCOFFSET = 20,
	KAUTH_REQ_SYSTEM_TIME_SYSTEM = 21,
	KAUTH_REQ_SYSTEM_TIME_TIMECOUNTERS = 22,
	KAUTH_REQ_SYSTEM_FS_QUOTA_GET = 23,
	KAUTH_REQ_SYSTEM_FS_QUOTA_MANAGE = 24,
	KAUTH_REQ_SYSTEM_FS_QUOTA_NOLIMIT = 25,
	KAUTH_REQ_SYSTEM_FS_QUOTA_ONOFF = 26,
};

// Process scope actions and requests.
enum : int {
	KAUTH_PROCESS_CANSEE = 1,
	KAUTH_PROCESS_CORENAME = 2,
	KAUTH_PROCESS_FORK = 3,
	KAUTH_PROCESS_KEVENT_FILTER = 4,
	KAUTH_PROCESS_KTRACE = 5,
	KAUTH_PROCESS_NICE = 6,
	KAUTH_PROCESS_PROCFS = 7,
	KAUTH_PROCESS_PTRACE = 8,
	KAUTH_PROCESS_RLIMIT = 9,
	KAUTH_PROCESS_SCHEDULER_GETAFFINITY = 10,
	KAUTH_PROCESS_SCHEDULER_SETAFFINITY = 11,
	KAUTH_PROCESS_SCHEDULER_GETPARAM = 12,
	KAUTH_PROCESS_SCHEDULER_SETPARAM = 13,
	KAUTH_PROCESS_SETID = 14,
	KAUTH_PROCESS_SIGNAL = 15,
	KAUTH_PROCESS_STOPFLAG = 16,
};

enum : int {
	// The numbers overlap those of the system scope (1 is also KAUTH_REQ_SYSTEM_CHROOT_CHROOT), so
	// a request means something only together with its scope. The value 7 is unused, so do not
	// treat the range as dense.
	KAUTH_REQ_PROCESS_CANSEE_ARGS = 1,
	KAUTH_REQ_PROCESS_CANSEE_ENTRY = 2,
	KAUTH_REQ_PROCESS_CANSEE_ENV = 3,
	KAUTH_REQ_PROCESS_CANSEE_OPENFILES = 4,
	KAUTH_REQ_PROCESS_CORENAME_GET = 5,
	KAUTH_REQ_PROCESS_CORENAME_SET = 6,
	KAUTH_REQ_PROCESS_PROCFS_CTL = 8,
	KAUTH_REQ_PROCESS_PROCFS_READ = 9,
	KAUTH_REQ_PROCESS_PROCFS_RW = 10,
	KAUTH_REQ_PROCESS_PROCFS_WRITE = 11,
	KAUTH_REQ_PROCESS_RLIMIT_GET = 12,
	KAUTH_REQ_PROCESS_RLIMIT_SET = 13,
};

// Network scope actions (answered by the superuser model only).
enum : int {
	KAUTH_NETWORK_ALTQ = 1,
	KAUTH_NETWORK_BIND = 2,
	KAUTH_NETWORK_FIREWALL = 3,
	KAUTH_NETWORK_INTERFACE = 4,
	KAUTH_NETWORK_FORWSRCRT = 5,
	KAUTH_NETWORK_NFS = 6,
	KAUTH_NETWORK_ROUTE = 7,
	KAUTH_NETWORK_SOCKET = 8,
	KAUTH_NETWORK_INTERFACE_PPP = 9,
	KAUTH_NETWORK_INTERFACE_SLIP = 10,
	KAUTH_NETWORK_INTERFACE_STRIP = 11,
	KAUTH_NETWORK_INTERFACE_TUN = 12,
};

enum : int {
	KAUTH_DEVICE_TTY_OPEN = 1,
	KAUTH_DEVICE_TTY_PRIVSET = 2,
	KAUTH_DEVICE_TTY_STI = 3,
	KAUTH_DEVICE_RAWIO_SPEC = 4,
	KAUTH_DEVICE_RAWIO_PASSTHRU = 5,
	KAUTH_DEVICE_BLUETOOTH_SETPRIV = 6,
	KAUTH_DEVICE_RND_ADDDATA = 7,
	KAUTH_DEVICE_RND_ADDDATA_ESTIMATE = 8,
	KAUTH_DEVICE_RND_GETPRIV = 9,
	KAUTH_DEVICE_RND_SETPRIV = 10,
	KAUTH_DEVICE_BLUETOOTH_BCSP = 11,
	KAUTH_DEVICE_BLUETOOTH_BTUART = 12,
	KAUTH_DEVICE_GPIO_PINSET = 13,
	KAUTH_DEVICE_BLUETOOTH_SEND = 14,
	KAUTH_DEVICE_BLUETOOTH_RECV = 15,
};

// Vnode scope action bits.
enum : int {
	// Unlike the other scopes' actions these are bits, so one call can ask for several rights:
	// read and write data together are 0x3. The highest, 0x40000000, still fits a positive int.
	KAUTH_VNODE_READ_DATA = 0x1,
	KAUTH_VNODE_WRITE_DATA = 0x2,
	KAUTH_VNODE_EXECUTE = 0x4,
	KAUTH_VNODE_DELETE = 0x8,
	KAUTH_VNODE_WRITE_TIMES = 0x40,
	KAUTH_VNODE_WRITE_SYSFLAGS = 0x400,
	KAUTH_VNODE_RENAME = 0x800,
	KAUTH_VNODE_CHANGE_OWNERSHIP = 0x1000,
	KAUTH_VNODE_WRITE_SECURITY = 0x4000,
	KAUTH_VNODE_HAS_SYSFLAGS = 0x40000000,
};

// Segments for the group-list copies.

extern kauth_scope_t kauth_builtin_scope_cred, kauth_builtin_scope_generic,
    kauth_builtin_scope_system, kauth_builtin_scope_process, kauth_builtin_scope_network,
    kauth_builtin_scope_machdep, kauth_builtin_scope_device, kauth_builtin_scope_vnode;

// Its start-up step comes before secmodel_init, so the framework is set up when the security
// models start, and well before proc0_init and lwp0_init.
void kauth_init(void);

kauth_cred_t kauth_cred_alloc(void);
void kauth_cred_hold(kauth_cred_t);
void kauth_cred_free(kauth_cred_t);
void kauth_cred_clone(kauth_cred_t, kauth_cred_t);
kauth_cred_t kauth_cred_dup(kauth_cred_t);
kauth_cred_t kauth_cred_copy(kauth_cred_t);
kauth_cred_t kauth_cred_get(void);
u_int kauth_cred_getrefcnt(kauth_cred_t);
void kauth_proc_fork(struct proc *, struct proc *);
int kauth_proc_setgroups(struct lwp *, kauth_cred_t);

uid_t kauth_cred_getuid(kauth_cred_t);
uid_t kauth_cred_geteuid(kauth_cred_t);
uid_t kauth_cred_getsvuid(kauth_cred_t);
gid_t kauth_cred_getgid(kauth_cred_t);
gid_t kauth_cred_getegid(kauth_cred_t);
gid_t kauth_cred_getsvgid(kauth_cred_t);
// The setters return nothing and change the record in place. With more than one reference, every
// holder sees the new ID, so change only a credential that is not shared.
void kauth_cred_setuid(kauth_cred_t, uid_t);
void kauth_cred_seteuid(kauth_cred_t, uid_t);
void kauth_cred_setsvuid(kauth_cred_t, uid_t);
void kauth_cred_setgid(kauth_cred_t, gid_t);
void kauth_cred_setegid(kauth_cred_t, gid_t);
void kauth_cred_setsvgid(kauth_cred_t, gid_t);

u_int kauth_cred_ngroups(kauth_cred_t);
gid_t kauth_cred_group(kauth_cred_t, u_int);
// The yes or no goes out through the int pointer; the return value is an error status, so it must
// not be read as the membership answer.
int kauth_cred_ismember_gid(kauth_cred_t, gid_t, int *);
// The uio_seg argument tells whether the group array lies in user or kernel memory; a wrong value
// makes the copy use the wrong address space.
int kauth_cred_setgroups(kauth_cred_t, const gid_t *, size_t, uid_t, enum uio_seg);
int kauth_cred_getgroups(kauth_cred_t, gid_t *, size_t, enum uio_seg);
int kauth_cred_uidmatch(kauth_cred_t, kauth_cred_t);

// The exported credential of file-system exports.
struct uucred {
	uint16_t cr_unused;
	uint32_t cr_uid;
	uint32_t cr_gid;
	int16_t cr_ngroups;
	uint32_t cr_groups[NGROUPS];
};
// Two bytes of padding follow cr_unused and two more follow cr_ngroups, which gives the offsets 4
// and 16. The total of 80 holds only while NGROUPS is 16: 16 + 16 * 4.
static_assert(sizeof(struct uucred) == 80);
static_assert(offsetof(struct uucred, cr_uid) == 4);
static_assert(offsetof(struct uucred, cr_ngroups) == 12);
static_assert(offsetof(struct uucred, cr_groups) == 16);

// The credential records of the process listings.
struct ki_ucred {
	uint32_t cr_ref;
	uint32_t cr_uid;
	uint32_t cr_gid;
	int16_t cr_ngroups;
	uint32_t cr_groups[NGROUPS];
};
// Same size and group offset as uucred, but the first four bytes are a reference count here, so
// the two records are not interchangeable.
static_assert(sizeof(struct ki_ucred) == 80);
static_assert(offsetof(struct ki_ucred, cr_groups) == 16);

// Holds the real and saved IDs, with no field for the effective ones.
struct ki_pcred {
	uint32_t p_pad;
	uint32_t p_ruid;
	uint32_t p_svuid;
	uint32_t p_rgid;
	uint32_t p_svgid;
	int32_t p_refcnt;
};
static_assert(sizeof(struct ki_pcred) == 24);

void kauth_uucred_to_cred(kauth_cred_t, const struct uucred *);
void kauth_cred_to_uucred(struct uucred *, const kauth_cred_t);
int kauth_cred_uucmp(kauth_cred_t, const struct uucred *);
void kauth_cred_toucred(kauth_cred_t, struct ki_ucred *);
void kauth_cred_topcred(kauth_cred_t, struct ki_pcred *);

// The key comes back through the second argument and must exist before any data call uses it.
int kauth_register_key(void *, kauth_key_t *);
int kauth_deregister_key(kauth_key_t);
void *kauth_cred_getdata(kauth_cred_t, kauth_key_t);
void kauth_cred_setdata(kauth_cred_t, kauth_key_t, void *);

kauth_scope_t kauth_register_scope(const char *, kauth_scope_callback_t, void *);
void kauth_deregister_scope(kauth_scope_t);
kauth_listener_t kauth_listen_scope(const char *, kauth_scope_callback_t, void *);
void kauth_unlisten_scope(kauth_listener_t);

int kauth_authorize_action(kauth_scope_t, kauth_cred_t, int, void *, void *, void *, void *);
int kauth_authorize_generic(kauth_cred_t, int, void *);
// The request and the three pointers together fill the four argument slots of
// kauth_authorize_action; in the process call the struct proc pointer takes the first slot
// instead.
int kauth_authorize_system(kauth_cred_t, int, int, void *, void *, void *);
int kauth_authorize_process(kauth_cred_t, int, struct proc *, void *, void *, void *);
int kauth_authorize_network(kauth_cred_t, int, int, void *, void *, void *);
int kauth_authorize_machdep(kauth_cred_t, int, void *, void *, void *, void *);
int kauth_authorize_device(kauth_cred_t, int, void *, void *, void *, void *);
int kauth_authorize_device_tty(kauth_cred_t, int, struct tty *);
int kauth_authorize_device_spec(kauth_cred_t, int, struct vnode *);
// Takes no action code: the device number, the u_long and the data pointer describe the request.
int kauth_authorize_device_passthru(kauth_cred_t, dev_t, u_long, void *);
int kauth_authorize_vnode(kauth_cred_t, int, struct vnode *, struct vnode *, int);
int kauth_mode_to_action(int);

// The request and argument words travel as pointers.
inline void *
KAUTH_ARG(intptr_t v)
{
	// The pointer is only a carrier for the number: KAUTH_REQ_SYSTEM_MOUNT_UNMOUNT becomes the
	// pointer value 7. A listener casts it back and must never dereference it.
	return (void *)v;
}

#endif
