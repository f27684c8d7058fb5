// What a program sees of /dev/sequencer over the test's two MIDI units
// (unit 0 looped back, unit 1 output only): one opener; the tempo and time
// base clamps and the control rate; the unit table; the channel reset
// read back through the loop as 48 records; a note on played and
// received; system exclusive in pieces to unit 1; whole messages that
// are refused; short, empty and echoed reads; the asynchronous
// registration; read-only rules. The exit status is 0, or the number of
// the first check that failed.
#include "lib.h"

SYSCALL3(s_open, 5)
SYSCALL3(s_close, 6)
SYSCALL3(s_read, 3)
SYSCALL3(s_write, 4)
SYSCALL3(s_ioctl, 54)

enum { O_RDONLY = 0, O_RDWR = 2, EBADF = 9, EBUSY = 16, EINVAL = 22, EWOULDBLOCK = 35 };
enum {
	SEQ_INFO = 0xC0385102,
	SEQ_CTRLRATE = 0xC0045103,
	SEQ_NRMIDIS = 0x4004510B,
	SEQ_OUTOFBAND = 0x80085112,
	TMR_TIMEBASE = 0xC0045401,
	TMR_TEMPO = 0xC0045405,
	FIOASYNC = 0x8004667D,
	FIONBIO = 0x8004667E,
};

struct synth_info {
	char name[30];
	int32_t device, synth_type, synth_subtype, nr_voices, instr_bank_size, capabilities;
};

static uint8_t buf[4096];

static int
same(const void *a, const void *b, uint32_t n)
{
	const uint8_t *x = a, *y = b;
	for (uint32_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return 0;
	return 1;
}

static int
ival(int fd, uint32_t req, int v)
{
	int x = v;
	int r = s_ioctl(fd, req, (uint32_t)&x);
	return r < 0 ? r : x;
}

// Waits for records, then reads every one there is: the number of
// records of command cmd.
static int
drain(int fd, uint8_t cmd)
{
	int n = 0, got;
	if (ival(fd, FIONBIO, 0) < 0)
		return -1;
	int blocking = 1;
	while ((got = s_read(fd, (uint32_t)buf, sizeof(buf))) > 0) {
		for (int i = 0; i + 8 <= got; i += 8)
			n += buf[i] == cmd;
		if (blocking && ival(fd, FIONBIO, 1) < 0)
			return -1;
		blocking = 0;
	}
	return got == -EWOULDBLOCK ? n : -1;
}

int
main(void)
{
	int fd = s_open((uint32_t)"/dev/sequencer", O_RDWR, 0);
	if (fd < 0)
		return 1;
	if (s_open((uint32_t)"/dev/sequencer", O_RDONLY, 0) != -EBUSY)
		return 2;
	if (ival(fd, TMR_TEMPO, 1000) != 360)
		return 3;
	if (ival(fd, TMR_TEMPO, 3) != 8)
		return 4;
	if (ival(fd, TMR_TEMPO, 120) != 120 || ival(fd, TMR_TIMEBASE, 100) != 100 ||
	    ival(fd, SEQ_CTRLRATE, 0) != 200)
		return 5;
	if (ival(fd, SEQ_NRMIDIS, 0) != 2)
		return 6;
	struct synth_info si;
	memset(&si, 0, sizeof(si));
	si.device = 0;
	const char want[] = "tmidi in/out";
	if (s_ioctl(fd, SEQ_INFO, (uint32_t)&si) != 0 || si.synth_type != 2 ||
	    si.capabilities != 4 || si.nr_voices != 128 || !same(si.name, want, sizeof(want)))
		return 7;
	si.device = 2;
	if (s_ioctl(fd, SEQ_INFO, (uint32_t)&si) != -EINVAL)
		return 7;
	// The reset of 16 channels came back through the loop: two controller
	// messages and a pitch bend each.
	if (drain(fd, 0x92) != 48)
		return 8;
	const uint8_t on[8] = {0x93, 0, 0x90, 3, 0x3c, 0x40, 0, 0};
	if (s_write(fd, (uint32_t)on, 8) != 8)
		return 9;
	if (ival(fd, FIONBIO, 0) < 0)
		return 9;
	int got = s_read(fd, (uint32_t)buf, sizeof(buf));
	if (got < 8 || !same(buf + got - 8, on, 8) || ival(fd, FIONBIO, 1) < 0)
		return 9;
	const uint8_t sx[8] = {0x94, 1, 0x43, 0x10, 0xFF, 0xFF, 0xFF, 0xFF};
	if (s_write(fd, (uint32_t)sx, 8) != 8)
		return 10;
	uint8_t whole[9] = {0xFD, 0x05, 1, 0, 0, 0, 0, 0, 0xF0};
	if (s_write(fd, (uint32_t)whole, 9) != -EINVAL)
		return 11;
	whole[4] = 1;
	whole[8] = 0x41;
	if (s_write(fd, (uint32_t)whole, 9) != -EINVAL)
		return 12;
	uint8_t echo[8] = {0x81, 8, 0, 0, 0x78, 0x56, 0x34, 0x12};
	if (s_ioctl(fd, SEQ_OUTOFBAND, (uint32_t)echo) != 0)
		return 13;
	if (s_read(fd, (uint32_t)buf, 4) != 0)
		return 14;
	if (s_read(fd, (uint32_t)buf, 12) != 8 || !same(buf, echo, 8))
		return 15;
	if (s_read(fd, (uint32_t)buf, 8) != -EWOULDBLOCK)
		return 16;
	if (ival(fd, FIOASYNC, 1) != 1 || ival(fd, FIOASYNC, 0) != 0)
		return 17;
	if (s_close(fd, 0, 0) != 0)
		return 18;
	int r = s_open((uint32_t)"/dev/sequencer", O_RDONLY, 0);
	if (r < 0)
		return 19;
	if (s_ioctl(r, SEQ_OUTOFBAND, (uint32_t)echo) != -EBADF)
		return 20;
	if (ival(r, SEQ_NRMIDIS, 0) != 1)
		return 21;
	if (s_close(r, 0, 0) != 0)
		return 22;
	return 0;
}
