#ifndef _SYS_DIRENT_H_
#define _SYS_DIRENT_H_

// The directory record that readdir and getdents hand out; user-visible,
// the same on the board and here.

#include "sys/types.h"

constexpr int MAXNAMLEN = 511;

struct dirent {
	uint64_t d_fileno;
	uint16_t d_reclen;
	uint16_t d_namlen;
	uint8_t	 d_type;
	char	 d_name[MAXNAMLEN + 1];
};
static_assert(sizeof(struct dirent) == 528);
static_assert(offsetof(struct dirent, d_reclen) == 8);
static_assert(offsetof(struct dirent, d_namlen) == 10);
static_assert(offsetof(struct dirent, d_type) == 12);
static_assert(offsetof(struct dirent, d_name) == 13);

// d_type values.
enum : uint8_t {
	DT_UNKNOWN = 0, DT_FIFO = 1, DT_CHR = 2, DT_DIR = 4, DT_BLK = 6,
	DT_REG = 8, DT_LNK = 10, DT_SOCK = 12, DT_WHT = 14,
};

// The length of a record for a name: header, name, NUL, up to a multiple
// of 8.
inline uint16_t
_DIRENT_RECLEN(uint16_t namlen)
{
	return (uint16_t)((offsetof(struct dirent, d_name) + namlen + 1 + 7) & ~7u);
}
#define _DIRENT_MINSIZE(dp) _DIRENT_RECLEN((dp)->d_namlen)

// Whether a name read from a disk may be handed out as a directory entry
// or matched by lookup: not empty, no NUL and no '/' (a program would
// walk into the directory itself), and "." or ".." only for the entry
// that is the directory itself or its parent.
inline bool
dirent_name_usable(const char *name, size_t len, bool dotentry)
{
	if (len == 0)
		return false;
	for (size_t i = 0; i < len; i++)
		if (name[i] == '\0' || name[i] == '/')
			return false;
	const bool dots = name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.'));
	return !dots || dotentry;
}

#endif
