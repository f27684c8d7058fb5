// Byte-skipping and table-scanning loops of the file systems and terminals.

#include "lib/libkern/libkern.h"

int
skpc(int mask, size_t size, u_char *cp)
{
	u_char *end = cp + size;
	while (cp < end && *cp == (u_char)mask)
		cp++;
	return (int)(end - cp);
}

int
scanc(u_int size, const u_char *cp, const u_char table[], int mask)
{
	const u_char *end = cp + size;
	while (cp < end && (table[*cp] & mask) == 0)
		cp++;
	return (int)(end - cp);
}

u_int
bcdtobin(u_int bcd)
{
	return ((bcd >> 4) & 0x0f) * 10 + (bcd & 0x0f);
}

u_int
bintobcd(u_int bin)
{
	return (((bin / 10) << 4) & 0xf0) | (bin % 10);
}

// MBR partition types and the disk-label file-system types they stand for.
static constexpr struct {
	uint8_t mbr_type;
	uint8_t fstype;
} mbr_fstypes[] = {
	{0xa5, 7},	// ffs
	{0xa8, 22},	// appleufs
	{0x01, 8},	// msdos: FAT12
	{0x06, 8},	// FAT16
	{0x0e, 8},	// FAT16, LBA
	{0x04, 8},	// FAT16 below 32 MB
	{0x0b, 8},	// FAT32
	{0x0c, 8},	// FAT32, LBA
	{0x83, 17},	// ext2fs
	{0x82, 1},	// swap
	{0xa9, 7},	// ffs
	{0x07, 18},	// ntfs
	{0x81, 29},	// minixfs3
};

int
xlat_mbr_fstype(int mbr_type)
{
	for (const auto &m : mbr_fstypes)
		if (m.mbr_type == mbr_type)
			return m.fstype;
	return 10;	// other
}
