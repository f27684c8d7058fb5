// FAT directory entries and long-name slots as they lie on the volume, and
// the conversions of names and times between them and the system's.
#ifndef _FS_MSDOSFS_DIRENTRY_H_
#define _FS_MSDOSFS_DIRENTRY_H_

#include "sys/types.h"
#include "sys/time.h"

struct dirent;

// A 32-byte short entry; multi-byte fields are little-endian byte arrays.
struct direntry {
	uint8_t deName[8];
	uint8_t deExtension[3];
	uint8_t deAttributes;
	uint8_t deLowerCase;
	uint8_t deCHundredth;
	uint8_t deCTime[2];
	uint8_t deCDate[2];
	uint8_t deADate[2];
	uint8_t deHighClust[2];
	uint8_t deMTime[2];
	uint8_t deMDate[2];
	uint8_t deStartCluster[2];
	uint8_t deFileSize[4];
};
static_assert(sizeof(struct direntry) == 32);
static_assert(offsetof(struct direntry, deHighClust) == 20);
static_assert(offsetof(struct direntry, deStartCluster) == 26);

#define SLOT_EMPTY	0x00	// no entry here or after
#define SLOT_E5		0x05	// a first byte 0xe5 is stored as this
#define SLOT_DELETED	0xe5

#define ATTR_NORMAL	0x00
#define ATTR_READONLY	0x01
#define ATTR_HIDDEN	0x02
#define ATTR_SYSTEM	0x04
#define ATTR_VOLUME	0x08
#define ATTR_DIRECTORY	0x10
#define ATTR_ARCHIVE	0x20

// A long-name slot: 13 UTF-16 units in three pieces.
struct winentry {
	uint8_t weCnt;
	uint8_t wePart1[10];
	uint8_t weAttributes;
	uint8_t weReserved1;
	uint8_t weChksum;
	uint8_t wePart2[12];
	uint8_t weReserved2[2];
	uint8_t wePart3[4];
};
static_assert(sizeof(struct winentry) == 32);
static_assert(offsetof(struct winentry, wePart2) == 14);
static_assert(offsetof(struct winentry, wePart3) == 28);

#define WIN_LAST	0x40
#define WIN_CNT		0x3f
#define WIN_CHARS	13
#define WIN_MAXLEN	255
#define ATTR_WIN95	0x0f

// Date: day 0-4, month 5-8, year since 1980 9-15; time: two-second units
// 0-4, minutes 5-10, hours 11-15.
#define DD_DAY_MASK	0x1f
#define DD_MONTH_SHIFT	5
#define DD_MONTH_MASK	0x1e0
#define DD_YEAR_SHIFT	9
#define DT_2SECONDS_MASK 0x1f
#define DT_MINUTES_SHIFT 5
#define DT_HOURS_SHIFT	11

extern const u_char dos2unix[256];
extern const u_char u2l[256];
extern const u_char unix2dos[256];

void	unix2dostime(const struct timespec *, int, uint16_t *, uint16_t *, uint8_t *);
void	dos2unixtime(u_int, u_int, u_int, int, struct timespec *);
int	dos2unixfn(const u_char[11], u_char *, int);
int	unix2dosfn(const u_char *, u_char[12], int, u_int);
int	unix2winfn(const u_char *, int, struct winentry *, int, int);
int	winChkName(const u_char *, int, const struct winentry *, int);
int	win2unixfn(const struct winentry *, struct dirent *, int);
uint8_t	winChksum(const uint8_t *);
int	winSlotCnt(const u_char *, int);

#endif
