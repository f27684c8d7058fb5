#ifndef _SYS_EVCNT_H_
#define _SYS_EVCNT_H_

// Event counters: named 64-bit counts on one global list, read by programs
// through kern.evcnt.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/link_set.h"

enum : uint8_t {
	EVCNT_TYPE_MISC = 0,
	EVCNT_TYPE_INTR = 1,
	EVCNT_TYPE_TRAP = 2,
};

// Type filter of the export: every type.
constexpr int EVCNT_TYPE_ANY = -1;

struct evcnt {
	uint64_t	ev_count;	// incremented by the owner, unlocked
	TAILQ_ENTRY(evcnt) ev_list;	// evcnt_lock
	uint8_t		ev_type;
	uint8_t		ev_grouplen;
	uint8_t		ev_namelen;
	int8_t		ev_pad1;
	const struct evcnt *ev_parent;
	const char	*ev_group;
	const char	*ev_name;
};
TAILQ_HEAD(evcntlist, evcnt);

#define EVCNT_INITIALIZER(type, parent, group, name)                         \
	{ 0, { nullptr, nullptr }, (type), 0, 0, 0, (parent), (group), (name) }

// A counter compiled into the kernel, attached by evcnt_init.
#define EVCNT_ATTACH_STATIC(ev)	__link_set_add_data(evcnts, ev)

// The export record (kern.evcnt): little-endian, each record starting at a
// multiple of 8 bytes; the group and the name follow with their NULs.
struct evcnt_sysctl {
	uint64_t	ev_count;
	uint64_t	ev_addr;
	uint64_t	ev_parent;
	uint8_t		ev_type;
	uint8_t		ev_grouplen;
	uint8_t		ev_namelen;
	uint8_t		ev_len;		// record length in 8-byte units
	char		ev_strings[];
};
static_assert(offsetof(struct evcnt_sysctl, ev_count) == 0);
static_assert(offsetof(struct evcnt_sysctl, ev_addr) == 8);
static_assert(offsetof(struct evcnt_sysctl, ev_parent) == 16);
static_assert(offsetof(struct evcnt_sysctl, ev_type) == 24);
static_assert(offsetof(struct evcnt_sysctl, ev_grouplen) == 25);
static_assert(offsetof(struct evcnt_sysctl, ev_namelen) == 26);
static_assert(offsetof(struct evcnt_sysctl, ev_len) == 27);
static_assert(offsetof(struct evcnt_sysctl, ev_strings) == 28);

// Record length, in bytes, of a counter with these string lengths.
inline size_t
evcnt_record_size(size_t grouplen, size_t namelen)
{
	return (grouplen + namelen + 37) & ~(size_t)7;
}

extern struct evcntlist allevents;
extern unsigned int evcnt_generation;

void	evcnt_init(void);
void	evcnt_attach_static(struct evcnt *);
void	evcnt_attach_dynamic(struct evcnt *, int, const struct evcnt *,
	    const char *, const char *);
void	evcnt_attach_dynamic_nozero(struct evcnt *, int, const struct evcnt *,
	    const char *, const char *);
void	evcnt_detach(struct evcnt *);

// The walk behind kern.evcnt: writes the records of the counters that pass
// the filters to oldp (none: size query) through copyfn, and sets *oldlenp
// to the size needed. Type filter EVCNT_TYPE_ANY or a type; zero filter 0
// (all) or 1 (non-zero counts only).
int	evcnt_export(int, int, void *, size_t *,
	    int (*)(const void *, void *, size_t));

#endif
