// The tree listing the disk programs share: under walk_path (set by the
// caller, e.g. "/mnt"), one line per directory ("D /name") and per file
// ("F /name size bytes-read fnv1a"), the names without the first four
// characters of the path. Included after the program's u_open, u_close,
// u_read, u_getdents and u_stat wrappers, its U() cast and O_RDONLY.
#pragma once
#include "lib.h"
#include "fnv.h"

static char walk_path[1024];
static uint8_t walk_st[124] __attribute__((aligned(8)));
static uint8_t walk_buf[65536] __attribute__((aligned(4096)));

static int
walk_plen(void)
{
	int n = 0;
	while (walk_path[n] != 0)
		n++;
	return n;
}

static void
walk(int depth)
{
	int fd = u_open(U(walk_path), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0) {
		out_str("E ");
		out_dec(fd);
		out_nl();
		return;
	}
	static uint8_t names[8][8192];
	int total = 0, n;
	while (total < (int)sizeof(names[0]) - 4096 &&
	    (n = u_getdents((uint32_t)fd, U(names[depth] + total), 4096, 0, 0, 0)) > 0)
		total += n;
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	int base = walk_plen();
	for (int p = 0; p < total;) {
		uint16_t reclen, namlen;
		memcpy(&reclen, names[depth] + p + 8, 2);
		memcpy(&namlen, names[depth] + p + 10, 2);
		const char *nm = (const char *)names[depth] + p + 13;
		p += reclen;
		if ((namlen == 1 && nm[0] == '.') || (namlen == 2 && nm[0] == '.' && nm[1] == '.'))
			continue;
		walk_path[base] = '/';
		memcpy(walk_path + base + 1, nm, namlen);
		walk_path[base + 1 + namlen] = 0;
		// Not every file system fills in the entry's type: the mode tells.
		uint32_t mode = 0, size = 0;
		if (u_stat(U(walk_path), U(walk_st), 0, 0, 0, 0) == 0) {
			memcpy(&mode, walk_st + 8, 4);
			memcpy(&size, walk_st + 88, 4);
		}
		if ((mode & 0xf000) == 0x4000) {
			out_str("D ");
			out_str(walk_path + 4);
			out_nl();
			if (depth < 7)
				walk(depth + 1);
		} else {
			uint32_t h = FNV1A_INIT;
			int got = 0;
			int f = u_open(U(walk_path), O_RDONLY, 0, 0, 0, 0);
			while (f >= 0 &&
			    (n = u_read((uint32_t)f, U(walk_buf), sizeof(walk_buf), 0, 0, 0)) > 0) {
				h = fnv1a(h, walk_buf, n);
				got += n;
			}
			if (f >= 0)
				u_close((uint32_t)f, 0, 0, 0, 0, 0);
			out_str("F ");
			out_str(walk_path + 4);
			out_str(" ");
			out_dec((int)size);
			out_str(" ");
			out_dec(got);
			out_str(" ");
			out_hex(h);
			out_nl();
		}
		walk_path[base] = 0;
	}
}
