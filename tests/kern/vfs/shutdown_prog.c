// The first program of the shutdown tests: it runs the steps listed in
// /steps, one a line, reports each on the console by its number as
// "step N: ok" or "step N: FAIL ...", and ends with reboot(RB_HALT) without syncing first,
// so what reaches the disk is what the halt itself writes.
//
//	rw PATH			the mount at PATH becomes read-write (update)
//	mount DEV DIR		a new read-write ext2 mount of DEV on DIR
//	write PATH N		PATH created or emptied, N pattern bytes written
//	mkdir PATH / rmdir PATH / unlink PATH
//	pwrite PATH N OFF ERR	N bytes at OFF: error ERR expected (0: all
//				written); a failure leaves the size as it was
//	faultwrite PATH N OFF ERR  the same from a buffer whose bytes past
//				the first 4096 are not mapped
//	halt
#include "lib.h"

int sd_read(int, void *, int);
int sd_write(int, const void *, int);
int sd_open(const char *, int, int);
int sd_close(int);
int sd_unlink(const char *);
int sd_ioctl(int, uint32_t, void *);
int sd_munmap(uint32_t, uint32_t);
int sd_dup2(int, int);
int sd_mkdir(const char *, int);
int sd_rmdir(const char *);
int sd_pwrite(int, const void *, uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t sd_mmap(uint32_t, uint32_t, int, int, int, uint32_t, uint32_t, uint32_t);
int sd_lseek(int, uint32_t, uint32_t, uint32_t, int);
int sd_reboot(int, const char *);
int sd_mount(const char *, const char *, int, void *, int);

enum { O_RDONLY = 0, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400 };
enum { MNT_UPDATE = 0x10000, RB_HALT = 8, SEEK_END = 2 };
enum { PROT_RW = 3, MAP_PRIVATE = 2, MAP_ANON = 0x1000 };
#define TIOCDRAIN 0x2000745eu

// ext2's mount record: the address of the device's path.
struct ext2fs_args {
	const char *fspec;
};

static char steps[4096];
static char data[8192];

// Byte i of every file the program writes.
static char
pattern(uint32_t i)
{
	return (char)('a' + (i * 7 + i / 1000) % 26);
}

static int
same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

static uint32_t
number(const char *s)
{
	uint32_t v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (uint32_t)(*s++ - '0');
	return v;
}

static void
fail(const char *what, int got)
{
	out_str(": FAIL ");
	out_str(what);
	out_str(" ");
	out_dec(got);
	out_nl();
}

static int
file_size(int fd)
{
	return sd_lseek(fd, 0, 0, 0, SEEK_END);
}

// One step; the words are null-terminated, w[0] the command.
static void
step(char **w, int n)
{
	int r = 0;
	if (same(w[0], "rw") && n == 2) {
		struct ext2fs_args args = {0};
		r = sd_mount("ext2fs", w[1], MNT_UPDATE, &args, sizeof(args));
	} else if (same(w[0], "mount") && n == 3) {
		struct ext2fs_args args = {w[1]};
		r = sd_mount("ext2fs", w[2], 0, &args, sizeof(args));
	} else if (same(w[0], "mkdir") && n == 2) {
		r = sd_mkdir(w[1], 0755);
	} else if (same(w[0], "rmdir") && n == 2) {
		r = sd_rmdir(w[1]);
	} else if (same(w[0], "unlink") && n == 2) {
		r = sd_unlink(w[1]);
	} else if (same(w[0], "write") && n == 3) {
		int fd = sd_open(w[1], O_RDWR | O_CREAT | O_TRUNC, 0644);
		if (fd < 0)
			return fail("open", fd);
		uint32_t len = number(w[2]);
		for (uint32_t at = 0; at < len;) {
			uint32_t chunk = len - at < sizeof(data) ? len - at : sizeof(data);
			for (uint32_t i = 0; i < chunk; i++)
				data[i] = pattern(at + i);
			r = sd_write(fd, data, (int)chunk);
			if (r != (int)chunk) {
				sd_close(fd);
				return fail("write", r);
			}
			at += chunk;
		}
		r = sd_close(fd);
	} else if (same(w[0], "pwrite") && n == 5) {
		int fd = sd_open(w[1], O_RDWR | O_CREAT, 0644);
		if (fd < 0)
			return fail("open", fd);
		int before = file_size(fd);
		uint32_t len = number(w[2]), err = number(w[4]);
		r = sd_pwrite(fd, data, len, 0, number(w[3]), 0);
		int after = file_size(fd);
		sd_close(fd);
		if (r != (err ? -(int)err : (int)len))
			return fail("pwrite", r);
		if (err && after != before)
			return fail("size", after);
		r = 0;
	} else if (same(w[0], "faultwrite") && n == 5) {
		int fd = sd_open(w[1], O_RDWR, 0);
		if (fd < 0)
			return fail("open", fd);
		uint32_t p = sd_mmap(0, 8192, PROT_RW, MAP_PRIVATE | MAP_ANON, -1, 0, 0, 0);
		if ((int)p < 0 && (int)p > -100)
			return fail("mmap", (int)p);
		sd_munmap(p + 4096, 4096);
		int before = file_size(fd);
		for (uint32_t i = 0; i < 4096; i++)
			((char *)p)[i] = pattern(i);
		r = sd_pwrite(fd, (const void *)p, number(w[2]), 0, number(w[3]), 0);
		int after = file_size(fd);
		sd_close(fd);
		if (r != -(int)number(w[4]))
			return fail("pwrite", r);
		if (after != before)
			return fail("size", after);
		r = 0;
	} else if (same(w[0], "halt") && n == 1) {
		out_str(": halting\n");
		out_flush();
		// The halt stops the console's output where it stands.
		sd_ioctl(1, TIOCDRAIN, 0);
		sd_reboot(RB_HALT, 0);
		r = -1;
	} else {
		r = -1;
	}
	if (r != 0)
		return fail("result", r);
	out_str(": ok\n");
}

int
main(void)
{
	if (sd_open("/dev/console", O_RDWR, 0) == 0) {
		sd_dup2(0, 1);
		sd_dup2(0, 2);
	}
	int fd = sd_open("/steps", O_RDONLY, 0);
	int len = fd < 0 ? fd : sd_read(fd, steps, sizeof(steps) - 1);
	if (len < 0) {
		out_str("steps: FAIL ");
		out_dec(len);
		out_nl();
		len = 0;
	}
	sd_close(fd);
	steps[len] = 0;
	int nstep = 0;
	for (char *line = steps; *line;) {
		char *end = line;
		while (*end && *end != '\n')
			end++;
		char *next = *end ? end + 1 : end;
		*end = 0;
		char *w[6];
		int n = 0;
		for (char *c = line; *c && n < 6;) {
			while (*c == ' ')
				*c++ = 0;
			if (!*c)
				break;
			w[n++] = c;
			while (*c && *c != ' ')
				c++;
		}
		if (n > 0) {
			out_str("step ");
			out_dec(++nstep);
			step(w, n);
			out_flush();
		}
		line = next;
	}
	out_str("steps: end without a halt\n");
	out_flush();
	return 1;
}
