#pragma once
// The pass-to-user transport: a cloning character device carrying framed
// messages between one kernel protocol and one user-space server.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/select.h"
#include "sys/time.h"

struct lwp;
struct putter_instance;

// A frame's header: its whole length (little-endian), then the protocol's.
struct putter_hdr {
	uint64_t pth_framelen;
};
static_assert(sizeof(struct putter_hdr) == 8);

// The largest frame the device takes from a server (a puffs message).
inline constexpr size_t PUTTER_MAXFRAME = 131072;

struct putter_ops {
	int	(*pop_getout)(void *, size_t, int, uint8_t **, size_t *, void **);
	void	(*pop_releaseout)(void *, void *, int);
	int	(*pop_waitcount)(void *);
	int	(*pop_dispatch)(void *, struct putter_hdr *);
	int	(*pop_close)(void *);
};

#define PI_EMBRYONIC	((void *)-1)
#define PI_DEAD		((void *)-2)

struct putter_instance {
	pid_t	pi_pid;
	int	pi_index;
	int	pi_fd;
	struct selinfo pi_selinfo;
	void	*pi_private;
	const struct putter_ops *pi_ops;
	uint8_t	*pi_curbuf;
	size_t	pi_curres;
	void	*pi_curopaque;
	struct timespec pi_atime, pi_mtime, pi_btime;
	TAILQ_ENTRY(putter_instance) pi_link;
};

typedef int (*putter_config_fn)(int, int, struct lwp *);

int	putter_register(putter_config_fn, int);
struct putter_instance *putter_attach(pid_t, int, void *, const struct putter_ops *);
void	putter_detach(struct putter_instance *);
void	putter_notify(struct putter_instance *);
void	putterattach(int);
