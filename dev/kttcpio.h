#ifndef _DEV_KTTCPIO_H_
#define _DEV_KTTCPIO_H_

// The kernel TCP throughput device's request: bytes to move through a
// connected socket, and what the move took.

#include "sys/types.h"

#pragma pack(push, 4)
struct kttcp_io_args {
	uint64_t kio_totalsize;	// in: bytes to send or receive
	uint64_t kio_bytesdone;	// out
	int64_t kio_elapsed_sec;	// out
	int32_t kio_elapsed_usec;	// out
	int32_t kio_pad;
	int32_t kio_socket;	// in: the socket's descriptor
};
#pragma pack(pop)
static_assert(sizeof(struct kttcp_io_args) == 36);
static_assert(offsetof(struct kttcp_io_args, kio_bytesdone) == 8);
static_assert(offsetof(struct kttcp_io_args, kio_elapsed_sec) == 16);
static_assert(offsetof(struct kttcp_io_args, kio_elapsed_usec) == 24);
static_assert(offsetof(struct kttcp_io_args, kio_socket) == 32);

// Read-write requests of group 'K' carrying the 36-byte record.
enum : u_long {
	KTTCP_IO_SEND = 0xC0244B00,
	KTTCP_IO_RECV = 0xC0244B01,
};

// Every byte the device sends.
constexpr uint8_t KTTCP_PATTERN = 0x6B;

struct lwp;
int	kttcpopen(dev_t, int, int, struct lwp *);
int	kttcpclose(dev_t, int, int, struct lwp *);
int	kttcpioctl(dev_t, u_long, void *, int, struct lwp *);
void	kttcpattach(int);
extern const struct cdevsw kttcp_cdevsw;

#endif
