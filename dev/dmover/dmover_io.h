// The data mover's user device: the records a program writes and reads on
// a "dmoverio" file, and its one ioctl.
#ifndef _DEV_DMOVER_DMOVER_IO_H_
#define _DEV_DMOVER_DMOVER_IO_H_

#include "sys/types.h"

// A request: the output vectors, the immediate operand, the inputs (one
// {vector array, count} pair per input of the algorithm), the program's
// identifier. Addresses and counts are the program's 32-bit words.
struct dmio_usrreq {
	uint32_t req_outbuf_iov;	// {base, length} pairs
	uint32_t req_outbuf_iovcnt;	// 0: no output buffer
	uint8_t	 req_immediate[8];
	uint32_t req_inbuf;		// {iov array, count} per input
	uint32_t req_id;
};
static_assert(sizeof(struct dmio_usrreq) == 24);
static_assert(offsetof(struct dmio_usrreq, req_immediate) == 8);
static_assert(offsetof(struct dmio_usrreq, req_inbuf) == 16);
static_assert(offsetof(struct dmio_usrreq, req_id) == 20);

struct dmio_usrreq_in {
	uint32_t iov;
	uint32_t iovcnt;
};
static_assert(sizeof(struct dmio_usrreq_in) == 8);

struct dmio_usrresp {
	uint32_t resp_id;
	int32_t	 resp_error;
	uint8_t	 resp_immediate[8];
};
static_assert(sizeof(struct dmio_usrresp) == 16);
static_assert(offsetof(struct dmio_usrresp, resp_immediate) == 8);

constexpr int DMIO_MAX_FUNCNAME = 64;
struct dmio_setfunc {
	char	dsf_name[DMIO_MAX_FUNCNAME];
};
static_assert(sizeof(struct dmio_setfunc) == 64);
constexpr u_long DMIO_SETFUNC = 0x80404400;	// write, 'D', 0, 64 bytes

// Requests written and not yet read, per file.
constexpr int DMIO_NREQS_MAX = 64;
// Vectors per array.
constexpr int DMIO_NIOV_MAX = 1024;

void	dmoverioattach(int);
extern const struct cdevsw dmoverio_cdevsw;

#endif
