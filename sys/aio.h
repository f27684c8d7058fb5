// Asynchronous I/O: the program's control block and the constants of the
// "posix_aio" calls.
#pragma once

#include "sys/types.h"
#include "sys/timevar.h"

// As programs lay it out; the kernel writes the last three words back.
struct __attribute__((packed, aligned(4))) aiocb {
	int64_t aio_offset;
	uint32_t aio_buf;
	uint32_t aio_nbytes;
	int32_t aio_fildes;
	int32_t aio_lio_opcode;
	int32_t aio_reqprio;
	struct sigevent aio_sigevent;
	int32_t _state;
	int32_t _errno;
	int32_t _retval;
};
static_assert(sizeof(struct aiocb) == 60);
static_assert(offsetof(struct aiocb, aio_buf) == 8);
static_assert(offsetof(struct aiocb, aio_fildes) == 16);
static_assert(offsetof(struct aiocb, aio_sigevent) == 28);
static_assert(offsetof(struct aiocb, _state) == 48);
static_assert(offsetof(struct aiocb, _retval) == 56);

enum : int { JOB_NONE = 0, JOB_WIP = 1, JOB_DONE = 2 };
enum : int { LIO_NOP = 0, LIO_WRITE = 1, LIO_READ = 2 };
enum : int { LIO_NOWAIT = 0, LIO_WAIT = 1 };
enum : int { AIO_CANCELED = 1, AIO_NOTCANCELED = 2, AIO_ALLDONE = 3 };
enum : int { AIO_LIO = 0, AIO_READ = 0x1, AIO_WRITE = 0x2, AIO_SYNC = 0x4, AIO_DSYNC = 0x8 };
enum : int { SI_ASYNCIO = -3 };
constexpr u_int AIO_MAX = 8192, AIO_LISTIO_MAX = 512;
constexpr uint32_t AIO_NBYTES_MAX = 0x7fffffffu;

struct aioproc;
void aio_print_jobs(void (*)(const char *, ...));
// Waiting for any of a list of requests (user addresses), for every
// release's suspend call; the most a list may hold.
struct lwp;
struct timespec;
int aio_suspend1(struct lwp *, const uint32_t *, int, const struct timespec *);
extern u_int aio_listio_max;
