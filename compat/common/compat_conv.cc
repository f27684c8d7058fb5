// The converters of the old file, memory and process calls.
#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_files.h"

void
stat_to_stat12(const struct stat *sb, struct stat12 *o)
{
	memset(o, 0, sizeof(*o));
	o->st_dev = (uint32_t)sb->st_dev;
	o->st_ino = (uint32_t)sb->st_ino;
	o->st_mode = (uint16_t)sb->st_mode;
	o->st_nlink = sb->st_nlink >= 32768 ? 32767 : (uint16_t)sb->st_nlink;
	o->st_uid = sb->st_uid;
	o->st_gid = sb->st_gid;
	o->st_rdev = (uint32_t)sb->st_rdev;
	o->st_atimespec = {(int32_t)sb->st_atimespec.tv_sec, (int32_t)sb->st_atimespec.tv_nsec};
	o->st_mtimespec = {(int32_t)sb->st_mtimespec.tv_sec, (int32_t)sb->st_mtimespec.tv_nsec};
	o->st_ctimespec = {(int32_t)sb->st_ctimespec.tv_sec, (int32_t)sb->st_ctimespec.tv_nsec};
	o->st_size = sb->st_size;
	o->st_blocks = sb->st_blocks;
	o->st_blksize = sb->st_blksize;
	o->st_flags = sb->st_flags;
	o->st_gen = sb->st_gen;
}

// Anything the signed 32-bit word cannot hold reads as its largest value,
// as the unlimited case does: a 4 GiB limit is not 0.
int32_t
compat_43_rlim(rlim_t v)
{
	return (uint64_t)v > 0x7fffffffu ? 0x7fffffff : (int32_t)v;
}

int
compat_43_mmap_prot(int oprot)
{
	return ((oprot & 1) ? 4 : 0) | ((oprot & 2) ? 2 : 0) | ((oprot & 4) ? 1 : 0);
}

// The old copy mapping is a private one: the current 0x0004 asks for
// something else.
int
compat_43_mmap_flags(int oflags)
{
	int f = (oflags & 0x0010) ? 0x0001 : 0x0002;
	if (oflags & 0x0002)
		f |= 0x1000;
	if (oflags & 0x0100)
		f |= 0x0010;
	if (oflags & 0x0800)
		f |= 0x0080;
	return f;
}

void
compat_09_version(const char *v, char out[32])
{
	memset(out, 0, 32);
	size_t n = 0;
	const char *p = strchr(v, '(');
	if (p != nullptr) {
		for (p++; *p != '\0' && *p != ')' && n < 31; p++)
			out[n++] = *p;
		const char *h = strchr(p, '#');
		if (h != nullptr)
			for (; *h != '\0' && *h != ':' && n < 31; h++)
				out[n++] = *h;
	}
	out[n] = '\0';
}

const char *
compat_43_fstype(int t)
{
	static const char *const names[10] = {nullptr, "ffs", "nfs", "mfs", "msdos", "cd9660",
		"fdesc", "kernfs", nullptr, "afs"};
	return t >= 0 && t < 10 ? names[t] : nullptr;
}
