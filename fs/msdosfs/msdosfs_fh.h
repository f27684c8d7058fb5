// Generations for the file handles of FAT files, by entry position.
#ifndef _FS_MSDOSFS_MSDOSFS_FH_H_
#define _FS_MSDOSFS_MSDOSFS_FH_H_

#include "sys/types.h"

struct msdosfsmount;

// The file handle programs keep (16 bytes).
struct defid {
	uint16_t defid_len;
	uint16_t defid_pad;
	uint32_t defid_dirclust;
	uint32_t defid_dirofs;
	uint32_t defid_gen;
};
static_assert(sizeof(struct defid) == 16);

void	msdosfs_fh_init(void);
void	msdosfs_fh_done(void);
int	msdosfs_fh_enter(struct msdosfsmount *, uint32_t, uint32_t, uint32_t *);
int	msdosfs_fh_lookup(struct msdosfsmount *, uint32_t, uint32_t, uint32_t *);
int	msdosfs_fh_remove(struct msdosfsmount *, uint32_t, uint32_t);
void	msdosfs_fh_destroy(struct msdosfsmount *);

#endif
