// The on-disk directory entry of FFS: variable-length entries that fill
// each directory block exactly.
#ifndef _UFS_UFS_DIR_H_
#define _UFS_UFS_DIR_H_

#include "sys/types.h"

struct ufs_direntry {
	uint32_t d_inum;		// 0: free; 1: a whiteout
	uint16_t d_reclen;		// to the next entry; a multiple of 4
	uint8_t	d_type;			// top four mode bits (old format: length low byte)
	uint8_t	d_namlen;		// (old format: length high byte, 0)
	char	d_name[255 + 1];	// NUL-terminated, padded to 4
};
static_assert(sizeof(struct ufs_direntry) == 264);
static_assert(__builtin_offsetof(struct ufs_direntry, d_reclen) == 4);
static_assert(__builtin_offsetof(struct ufs_direntry, d_type) == 6);
static_assert(__builtin_offsetof(struct ufs_direntry, d_namlen) == 7);
static_assert(__builtin_offsetof(struct ufs_direntry, d_name) == 8);

constexpr int UFS_MAXNAMLEN = 255;
constexpr int UFS_DIRBLKSIZ = 512;
constexpr int UFS_DIRHDR = 8;

// Space an entry of a name of that length needs.
inline int
UFS_DIRSIZ(int namlen)
{
	return ((namlen + 4) & ~3) + UFS_DIRHDR;
}

// Name length and type by the file system's format: old-format entries
// hold a 16-bit length where the type and length bytes are.
inline int
ufs_dir_namlen(const struct ufs_direntry *ep, bool typed)
{
	return typed ? ep->d_namlen : ep->d_type;
}

inline int
ufs_dir_type(const struct ufs_direntry *ep, bool typed)
{
	return typed ? ep->d_type : 0;
}

// The directory template of a new directory: "." and "..".
struct ufs_dirtemplate {
	uint32_t dot_ino;
	uint16_t dot_reclen;
	uint8_t	dot_type;
	uint8_t	dot_namlen;
	char	dot_name[4];
	uint32_t dotdot_ino;
	uint16_t dotdot_reclen;
	uint8_t	dotdot_type;
	uint8_t	dotdot_namlen;
	char	dotdot_name[4];
};
static_assert(sizeof(struct ufs_dirtemplate) == 24);
static_assert(__builtin_offsetof(struct ufs_dirtemplate, dotdot_ino) == 12);

#endif
