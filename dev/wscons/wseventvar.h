// The input event queue every console input device reads through.
#pragma once

#include "sys/select.h"
#include "sys/types.h"

// Event types.
inline constexpr u_int WSCONS_EVENT_KEY_UP = 1;
inline constexpr u_int WSCONS_EVENT_KEY_DOWN = 2;
inline constexpr u_int WSCONS_EVENT_ALL_KEYS_UP = 3;
inline constexpr u_int WSCONS_EVENT_MOUSE_UP = 4;
inline constexpr u_int WSCONS_EVENT_MOUSE_DOWN = 5;
inline constexpr u_int WSCONS_EVENT_MOUSE_DELTA_X = 6;
inline constexpr u_int WSCONS_EVENT_MOUSE_DELTA_Y = 7;
inline constexpr u_int WSCONS_EVENT_MOUSE_ABSOLUTE_X = 8;
inline constexpr u_int WSCONS_EVENT_MOUSE_ABSOLUTE_Y = 9;
inline constexpr u_int WSCONS_EVENT_MOUSE_DELTA_Z = 10;
inline constexpr u_int WSCONS_EVENT_MOUSE_ABSOLUTE_Z = 11;
inline constexpr u_int WSCONS_EVENT_SCREEN_SWITCH = 12;
inline constexpr u_int WSCONS_EVENT_ASCII = 13;
inline constexpr u_int WSCONS_EVENT_MOUSE_DELTA_W = 14;
inline constexpr u_int WSCONS_EVENT_MOUSE_ABSOLUTE_W = 15;

// The record a program reads, version 1.
struct wscons_event {
	uint32_t type;
	int32_t	value;
	int64_t	tv_sec;
	int32_t	tv_nsec;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct wscons_event) == 20, "the event record");
static_assert(__builtin_offsetof(struct wscons_event, tv_sec) == 8, "the event record");
static_assert(__builtin_offsetof(struct wscons_event, tv_nsec) == 16, "the event record");

// Version 0: the seconds in 32 bits.
struct owscons_event {
	uint32_t type;
	int32_t	value;
	int32_t	tv_sec;
	int32_t	tv_nsec;
};
static_assert(sizeof(struct owscons_event) == 16, "the old event record");

inline constexpr int WSEVENT_VERSION = 1;
inline constexpr int WSEVENT_QSIZE = 256;

struct wsevent_queue {
	u_int	get;		// next record to read
	u_int	put;		// next free slot
	struct selinfo sel;
	struct proc *io;	// the opener: SIGIO goes there
	void	*sih;		// soft interrupt that posts SIGIO
	int	wanted;		// a reader sleeps
	int	async;		// SIGIO on new events
	struct wscons_event *q;	// WSEVENT_QSIZE records; none: not initialised
	int	version;
};

void	wsevent_init(struct wsevent_queue *, struct proc *);
void	wsevent_fini(struct wsevent_queue *);
void	wsevent_wakeup(struct wsevent_queue *);
int	wsevent_inject(struct wsevent_queue *, const struct wscons_event *, size_t);
int	wsevent_read(struct wsevent_queue *, struct uio *, int);
int	wsevent_poll(struct wsevent_queue *, int, struct lwp *);
int	wsevent_kqfilter(struct wsevent_queue *, struct knote *);
int	wsevent_setversion(struct wsevent_queue *, int);
// The descriptor layer's non-blocking, asynchronous and owner requests and
// the terminal's process-group request, for the queue's opener; others
// EPASSTHROUGH.
int	wsevent_descriptor_ioctl(struct wsevent_queue *, u_long, void *);
