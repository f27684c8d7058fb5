// What the board programs that drive the kernel TCP device share: the
// calls they add to inet_util.h's, the device's node and requests.
#ifndef KTTCP_USER_H
#define KTTCP_USER_H

int sk_read(int, void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);
int sk_mknod(const char *, uint32_t, uint32_t);

enum { SOCK_STREAM = 1, S_IFCHR = 0x2000, KTTCP_MAJOR = 112 };
static const uint32_t KTTCP_IO_SEND = 0xC0244B00, KTTCP_IO_RECV = 0xC0244B01;

struct kttcp_io_args {
	uint64_t totalsize, bytesdone;
	int64_t sec;
	int32_t usec, pad, socket;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct kttcp_io_args) == 36, "the device's request");

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

#endif
