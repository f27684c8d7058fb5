#ifndef _SYS_EVENT_H_
#define _SYS_EVENT_H_

// Event notification: the user-visible event record, the filters and the
// notes objects hang on their lists.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/select.h"

enum : int32_t {
	EVFILT_READ = 0, EVFILT_WRITE = 1, EVFILT_AIO = 2, EVFILT_VNODE = 3, EVFILT_PROC = 4,
	EVFILT_SIGNAL = 5, EVFILT_TIMER = 6, EVFILT_SYSCOUNT = 7,
};

enum : uint32_t {
	EV_ADD = 0x1, EV_DELETE = 0x2, EV_ENABLE = 0x4, EV_DISABLE = 0x8, EV_ONESHOT = 0x10,
	EV_CLEAR = 0x20, EV_SYSFLAGS = 0xf000, EV_FLAG1 = 0x2000, EV_ERROR = 0x4000,
	EV_EOF = 0x8000,
};

// Process-filter flags.
enum : uint32_t {
	NOTE_EXIT = 0x80000000u, NOTE_FORK = 0x40000000, NOTE_EXEC = 0x20000000,
	NOTE_PCTRLMASK = 0xf0000000u, NOTE_PDATAMASK = 0x000fffff, NOTE_TRACK = 0x1,
	NOTE_TRACKERR = 0x2, NOTE_CHILD = 0x4, NOTE_SIGNAL = 0x08000000,
};

// Vnode-filter flags.
enum : uint32_t {
	NOTE_DELETE = 0x1, NOTE_WRITE = 0x2, NOTE_EXTEND = 0x4, NOTE_ATTRIB = 0x8,
	NOTE_LINK = 0x10, NOTE_RENAME = 0x20, NOTE_REVOKE = 0x40,
};

#pragma pack(push, 4)
struct kevent {
	uint32_t ident;
	int32_t filter;
	uint32_t flags;
	uint32_t fflags;
	int64_t data;
	uint32_t udata;
};
#pragma pack(pop)
static_assert(sizeof(struct kevent) == 28);
static_assert(__builtin_offsetof(struct kevent, data) == 16);

struct knote;
struct kqueue;
struct kfilter;

struct filterops {
	int	f_isfd;
	int	(*f_attach)(struct knote *);
	void	(*f_detach)(struct knote *);
	int	(*f_event)(struct knote *, long);
};

// kn_status
enum : int {
	KN_ACTIVE = 0x1, KN_QUEUED = 0x2, KN_DISABLED = 0x4, KN_DETACHED = 0x8, KN_MARKER = 0x10,
};

struct knote {
	SLIST_ENTRY(knote) kn_link;	// descriptor slot's list or hash chain
	SLIST_ENTRY(knote) kn_selnext;	// the object's own list
	TAILQ_ENTRY(knote) kn_tqe;	// the kqueue's queue
	struct kqueue *kn_kq;
	struct kevent kn_kevent;
	int	kn_status;
	uint32_t kn_sfflags;
	int64_t	kn_sdata;
	void	*kn_obj;
	const struct filterops *kn_fop;
	struct kfilter *kn_kfilter;
	void	*kn_hook;
};
#define kn_id		kn_kevent.ident
#define kn_filter	kn_kevent.filter
#define kn_flags	kn_kevent.flags
#define kn_fflags	kn_kevent.fflags
#define kn_data		kn_kevent.data
#define kn_fp		kn_obj

void	knote_fdclose(int);
int	kfilter_register(const char *, const struct filterops *, int *);
int	kfilter_unregister(const char *);
int	seltrue_kqfilter(dev_t, struct knote *);
void	kqueue_init(void);
// The kevent call's worker; the timeout is a user address, read by
// fetch_timeout (none: the current record, copied in).
struct timespec;
int	kevent1(register_t *, int, const struct kevent *, size_t, struct kevent *, size_t,
	    const struct timespec *, int (*fetch_timeout)(const void *, void *, size_t) = nullptr);

#endif
