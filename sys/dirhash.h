#ifndef _SYS_DIRHASH_H_
#define _SYS_DIRHASH_H_

// An in-memory hash of a directory's names and free slots that a file
// system may keep per directory node. Entries point at offsets; the file
// system checks the name there itself. A global memory limit is kept by
// purging the least recently used hashes nobody holds.

#include "sys/types.h"
#include "sys/queue.h"

struct dirent;

constexpr int DIRHASH_HASHSIZE = 32;
constexpr uint32_t DIRH_PURGED = 0x0001;
constexpr uint32_t DIRH_COMPLETE = 0x0002;
constexpr uint32_t DIRH_BROKEN = 0x0004;

struct dirhash_entry {
	uint32_t hashvalue;	// 0 with d_namlen 0: a free slot
	uint64_t offset;
	uint32_t d_namlen;
	uint32_t entry_size;	// bytes the entry occupies in the directory
	LIST_ENTRY(dirhash_entry) next;
};

struct dirhash {
	uint32_t flags;
	uint32_t size;		// bytes of entries held
	int refcnt;		// under dirhashmutex
	uint32_t num_files;
	LIST_HEAD(, dirhash_entry) entries[DIRHASH_HASHSIZE];
	LIST_HEAD(, dirhash_entry) free_entries;
	TAILQ_ENTRY(dirhash) next;	// dirhash_queue, most recent first
};

extern size_t dirhashsize;
extern size_t maxdirhashsize;

void	dirhash_init(void);
void	dirhash_finish(void);
void	dirhash_get(struct dirhash **);
void	dirhash_put(struct dirhash *);
void	dirhash_enter(struct dirhash *, struct dirent *, uint64_t, uint32_t, int);
void	dirhash_enter_freed(struct dirhash *, uint64_t, uint32_t);
void	dirhash_remove(struct dirhash *, struct dirent *, uint64_t, uint32_t);
int	dirhash_lookup(struct dirhash *, const char *, int, struct dirhash_entry **);
int	dirhash_lookup_freed(struct dirhash *, int, struct dirhash_entry **);
void	dirhash_purge(struct dirhash **);
void	dirhash_purge_entries(struct dirhash *);

#endif
