// An old-convention Linux ARM program for the System V IPC row (117): a
// semaphore set, a message queue and a shared segment made, used, read
// back in the old and the 64 layouts and removed, all through the
// multiplexed call. Every record a control call fills is also printed raw
// ("raw NAME HEX") for the host's own decoders. "=" lines are the same on the board and under
// qemu-arm; "table" lines are the interface's own (the old layouts, the
// zeroed reserved words, the call numbers matched whole), where qemu-arm
// answers in the 64 layout or by a later release's rules; "board" lines
// hold what depends on the system's own tables.
#include "linux_sys.h"

enum { NR_ipc = 117, NR_getuid = 24 };
enum { SEMOP = 1, SEMGET = 2, SEMCTL = 3, MSGSND = 11, MSGRCV = 12, MSGGET = 13, MSGCTL = 14,
	SHMAT = 21, SHMDT = 22, SHMGET = 23, SHMCTL = 24 };
enum { RMID = 0, SET = 1, STAT = 2, INFO = 3, IPC64 = 0x100, CREAT = 01000 };

void *
memset(void *d, int c, size_t n)
{
	unsigned char *p = d;
	while (n-- > 0)
		*p++ = (unsigned char)c;
	return d;
}

static char obuf[256];
static size_t olen;

static void
put(const char *s)
{
	while (*s != '\0') {
		obuf[olen++] = *s;
		if (*s++ == '\n' || olen == sizeof(obuf)) {
			(void)L3(NR_write, 1, obuf, olen);
			olen = 0;
		}
	}
}

static void
putd(int32_t v)
{
	char b[12];
	int i = 11;
	uint32_t u = v < 0 ? -(uint32_t)v : (uint32_t)v;
	b[i] = '\0';
	do {
		b[--i] = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	if (v < 0)
		b[--i] = '-';
	put(&b[i]);
}

static void
line(const char *what, int32_t v)
{
	put(what);
	put(": ");
	putd(v);
	put("\n");
}

static int32_t
ipc(uint32_t call, int32_t first, int32_t second, int32_t third, const void *ptr)
{
	return L6(NR_ipc, call, first, second, third, ptr, 0);
}

static uint32_t
u32(const unsigned char *p, int off)
{
	return (uint32_t)p[off] | (uint32_t)p[off + 1] << 8 | (uint32_t)p[off + 2] << 16 |
	    (uint32_t)p[off + 3] << 24;
}

static uint32_t
u16(const unsigned char *p, int off)
{
	return (uint32_t)p[off] | (uint32_t)p[off + 1] << 8;
}

// Whether the bytes from..to are all v.
static int
all(const unsigned char *p, int from, int to, unsigned char v)
{
	for (int i = from; i < to; i++)
		if (p[i] != v)
			return 0;
	return 1;
}

static unsigned char rec[128];

static void
raw(const char *what, int size)
{
	static const char hex[] = "0123456789abcdef";
	char two[3] = {0, 0, 0};
	put("raw ");
	put(what);
	put(" ");
	for (int i = 0; i < size; i++) {
		two[0] = hex[rec[i] >> 4];
		two[1] = hex[rec[i] & 15];
		put(two);
	}
	put("\n");
}

// A control call's record in a buffer filled with 0xAA: the call's
// result; the record's bytes past size must be left alone.
static int32_t
stat_into(uint32_t call, int32_t id, int32_t cmd, int size, const char *what)
{
	memset(rec, 0xAA, sizeof(rec));
	int32_t r;
	if (call == SEMCTL) {
		const uint32_t arg = (uint32_t)rec;
		r = ipc(SEMCTL, id, 0, cmd, &arg);
	} else {
		r = ipc(call, id, cmd, 0, rec);
	}
	put(what);
	put(" leaves the bytes after it: ");
	putd(all(rec, size, sizeof(rec), 0xAA));
	put("\n");
	raw(what, size);
	return r;
}

static void
semaphores(int32_t pid, int32_t uid)
{
	const int32_t id = ipc(SEMGET, 0, 3, CREAT | 0600, 0);
	line("= semget private 3", id >= 0);
	uint32_t word = 5;
	line("= SETVAL 1 to 5", ipc(SEMCTL, id, 1, 16, &word));
	word = 0;
	line("= GETVAL 1", ipc(SEMCTL, id, 1, 12, &word));
	const int16_t ops[3] = {1, -2, 0};
	line("= semop 1 by -2", ipc(SEMOP, id, 1, 0, ops));
	line("= GETVAL 1 after it", ipc(SEMCTL, id, 1, 12, &word));
	line("= GETPID 1 is ours", ipc(SEMCTL, id, 1, 11, &word) == pid);
	line("= GETNCNT 1", ipc(SEMCTL, id, 1, 14, &word));
	line("= GETZCNT 1", ipc(SEMCTL, id, 1, 15, &word));
	uint16_t vals[3] = {7, 8, 9};
	word = (uint32_t)vals;
	line("= SETALL 7 8 9", ipc(SEMCTL, id, 0, 17, &word));
	vals[0] = vals[1] = vals[2] = 0;
	line("= GETALL", ipc(SEMCTL, id, 0, 13, &word));
	line("= GETALL values", vals[0] * 100 + vals[1] * 10 + vals[2]);
	line("= GETVAL 7 of 3", ipc(SEMCTL, id, 7, 12, &word));
	line("table semctl 18", ipc(SEMCTL, id, 0, 18, &word));
	line("= semctl 10", ipc(SEMCTL, id, 0, 10, &word));

	line("table semctl STAT old", stat_into(SEMCTL, id, STAT, 44, "table semctl STAT old"));
	line("table old semaphore count", (int32_t)u16(rec, 40));
	line("table old mode", (int32_t)(u16(rec, 12) & 0777));
	line("table old uid is ours", u16(rec, 4) == (uint32_t)(uid & 0xffff));
	line("table old operation time set", u32(rec, 16) != 0);
	line("table old pointers zero", all(rec, 24, 40, 0));
	line("= semctl STAT 64", stat_into(SEMCTL, id, STAT | IPC64, 64, "= semctl STAT 64"));
	line("= 64 semaphore count", (int32_t)u32(rec, 52));
	line("= 64 mode", (int32_t)(u16(rec, 20) & 0777));
	line("= 64 uid is ours", u32(rec, 4) == (uint32_t)uid);
	line("= 64 key", (int32_t)u32(rec, 0));
	line("table 64 reserved zero", all(rec, 40, 44, 0) && all(rec, 48, 52, 0) && all(rec, 56, 64, 0));
	// A new mode through the old record.
	word = (uint32_t)rec;
	(void)stat_into(SEMCTL, id, STAT, 44, "table semctl STAT before SET");
	rec[12] = 0x60;
	rec[13] = 0x01;
	line("table semctl SET old mode 0540", ipc(SEMCTL, id, 0, SET, &word));
	(void)stat_into(SEMCTL, id, STAT | IPC64, 64, "= semctl STAT 64 after SET");
	line("table mode after SET", (int32_t)(u16(rec, 20) & 0777));
	line("= semctl RMID", ipc(SEMCTL, id, 0, RMID, &word));
	line("= GETVAL after RMID", ipc(SEMCTL, id, 1, 12, &word));
}

static void
messages(int32_t pid)
{
	const int32_t id = ipc(MSGGET, 0, CREAT | 0600, 0, 0);
	line("= msgget private", id >= 0);
	struct { int32_t type; char text[12]; } m = {3, "hello"};
	line("= msgsnd 5 bytes", ipc(MSGSND, id, 5, 0, &m));
	line("table msgctl STAT old", stat_into(MSGCTL, id, STAT, 56, "table msgctl STAT old"));
	line("table old byte count", (int32_t)u16(rec, 44));
	line("table old message count", (int32_t)u16(rec, 46));
	line("table old sender is ours", u16(rec, 50) == (uint32_t)(pid & 0xffff));
	line("= old send time set", u32(rec, 24) != 0);
	line("table old receive time", (int32_t)u32(rec, 28));
	line("table old queue pointers zero", all(rec, 16, 24, 0) && all(rec, 36, 44, 0));
	line("= msgctl STAT 64", stat_into(MSGCTL, id, STAT | IPC64, 88, "= msgctl STAT 64"));
	line("= 64 byte count", (int32_t)u32(rec, 60));
	line("= 64 message count", (int32_t)u32(rec, 64));
	line("= 64 sender is ours", u32(rec, 72) == (uint32_t)pid);
	line("= 64 receiver", (int32_t)u32(rec, 76));
	// An unreadable receive record: nothing is received.
	line("= msgrcv through an unreadable record", ipc(MSGRCV, id, 12, 0, (void *)16));
	(void)stat_into(MSGCTL, id, STAT | IPC64, 88, "= msgctl STAT 64 again");
	line("= still queued", (int32_t)u32(rec, 64));
	struct { int32_t type; char text[12]; } got;
	memset(&got, 0, sizeof(got));
	const uint32_t kludge[2] = {(uint32_t)&got, 0};
	line("= msgrcv", ipc(MSGRCV, id, 12, 0, kludge));
	line("= received type", got.type);
	line("= received text", got.text[0] == 'h' && got.text[4] == 'o' && got.text[5] == 0);
	line("= msgctl 5", ipc(MSGCTL, id, 5, 0, rec));
	line("= msgctl RMID", ipc(MSGCTL, id, RMID, 0, 0));
	line("= msgctl STAT after RMID", ipc(MSGCTL, id, STAT, 0, rec));
}

static void
shared(int32_t pid)
{
	const int32_t id = ipc(SHMGET, 0, 8192, CREAT | 0600, 0);
	line("= shmget private 8192", id >= 0);
	uint32_t addr = 0;
	line("= shmat", ipc(SHMAT, id, 0, (int32_t)&addr, 0));
	line("= shmat gave an address", addr != 0);
	volatile char *p = (volatile char *)addr;
	p[0] = 'x';
	p[8191] = 'y';
	line("table shmctl STAT old", stat_into(SHMCTL, id, STAT, 48, "table shmctl STAT old"));
	line("table old size", (int32_t)u32(rec, 16));
	line("table old creator is ours", u16(rec, 32) == (uint32_t)(pid & 0xffff));
	line("table old attaches", (int32_t)(int16_t)u16(rec, 36));
	line("table old private words zero", all(rec, 40, 48, 0));
	line("= shmctl STAT 64", stat_into(SHMCTL, id, STAT | IPC64, 84, "= shmctl STAT 64"));
	line("= 64 size", (int32_t)u32(rec, 36));
	line("= 64 attaches", (int32_t)u32(rec, 72));
	line("= 64 attacher is ours", u32(rec, 68) == (uint32_t)pid);
	// The limits and the usage records, with a second segment in the
	// next slot: the highest slot in use is 1.
	const int32_t id2 = ipc(SHMGET, 0, 100, CREAT | 0600, 0);
	line("= shmget private 100", id2 >= 0);
	const int32_t hi = stat_into(SHMCTL, 0, INFO, 36, "table shmctl INFO");
	const int32_t nslots = (int32_t)u32(rec, 8);
	line("board shmctl INFO highest slot", hi);
	line("board slots", nslots);
	line("table limits reserved zero", all(rec, 20, 36, 0));
	const int32_t hi2 = stat_into(SHMCTL, 0, 14, 24, "= shmctl SHM_INFO");
	line("board SHM_INFO highest slot", hi2);
	line("board identifiers in use", (int32_t)u32(rec, 0));
	line("board total pages", (int32_t)u32(rec, 4));
	line("= shmctl RMID the second", ipc(SHMCTL, id2, RMID, 0, 0));
	line("= shmctl SHM_STAT at the slot limit", ipc(SHMCTL, nslots, 13, 0, rec));
	line("= shmctl SHM_STAT -1", ipc(SHMCTL, -1, 13, 0, rec));
	line("board shmctl SHM_STAT of slot 0 is the identifier",
	    ipc(SHMCTL, id & 0xffff, 13, 0, rec) == id);
	// The refusal has the kernel say so on the console: what this
	// program wrote goes out first.
	(void)L3(NR_ioctl, 1, 0x5409, 1);
	line("= shmctl 99", ipc(SHMCTL, id, 99, 0, rec));
	// Removed while attached: still found by its identifier.
	line("= shmctl RMID attached", ipc(SHMCTL, id, RMID, 0, 0));
	line("= shmctl STAT after RMID attached", ipc(SHMCTL, id, STAT | IPC64, 0, rec));
	line("= memory still there", p[0] == 'x' && p[8191] == 'y');
	line("= shmdt", ipc(SHMDT, 0, 0, 0, (void *)addr));
	line("= shmctl STAT after the last detach", ipc(SHMCTL, id, STAT, 0, rec));
}

int
main(void)
{
	// On the board the native first program has opened the console.
	const int32_t pid = L0(NR_getpid), uid = L0(NR_getuid);
	put("= start\n");
	// Call numbers matched whole: version bits make a call unknown.
	line("table ipc call 0x10003", ipc(0x10003, 0, 0, 0, 0));
	line("table ipc call 4", ipc(4, 0, 0, 0, 0));
	line("= ipc call 25", ipc(25, 0, 0, 0, 0));
	// The rest of 0-24 outside the table.
	static const uint8_t unknown[] = {0, 5, 6, 7, 8, 9, 10, 15, 16, 17, 18, 19, 20};
	for (unsigned i = 0; i < sizeof(unknown); i++) {
		put("table ipc call ");
		putd(unknown[i]);
		line("", ipc(unknown[i], 0, 0, 0, 0));
	}
	semaphores(pid, uid);
	messages(pid);
	shared(pid);
	put("= done\n");
	if (pid == 1)
		board_halt();
	(void)L1(NR_exit_group, 0);
	return 0;
}
